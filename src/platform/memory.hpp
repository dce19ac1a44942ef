// Memory services: the process's heap settings, and asking the kernel to
// back a range of fresh memory with pages ahead of its first writes.
#pragma once

#include <cstddef>

namespace ulno::platform {

// Sets the heap up for a run that loads note after note, each taking tens
// of megabytes for a moment: freed memory stays with the process for the
// next note instead of going back to the kernel and coming back as fresh
// pages, one page fault each. Call first thing in main, before any thread
// starts. A refused setting leaves the allocator's own.
void tune_heap() noexcept;

// Gives the heap's free memory back to the kernel, for a process whose
// heap tune_heap keeps: after a note whose load took hundreds of megabytes,
// so that what it freed is not held beside what the next note maps
// (memory_account::give_back_free_heap, which also starts the account's
// mark of the heap over).
void release_free_heap() noexcept;

// Backs the whole pages inside [p, p + n) with memory now, writable, so
// that first writes there take no page faults (the faults are taken here,
// on the calling thread, all in one call). Touches no byte: the range may
// be memory the caller owns but has not yet written, such as the unused
// capacity of a container. Pages already backed stay as they are; a kernel
// without the request, or a range it refuses, leaves everything as it was.
// Works in slices of a few megabytes and stops early once the cancel flag
// (cancel.hpp) is raised, leaving the rest to be faulted in as it is used.
void prefault(const void* p, std::size_t n) noexcept;
// The same, the whole huge pages (2 MiB) inside the range first marked for
// huge pages: where the kernel has them, one fault backs 2 MiB. For large
// arrays filled once and soon freed.
void prefault_huge(const void* p, std::size_t n) noexcept;

}  // namespace ulno::platform
