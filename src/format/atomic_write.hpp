// No-clobber atomic writes: bytes go to a fresh temporary sibling
// "<name>.<pid>-<counter>.tmp" (exclusive create, mode 0666; <name> cut short
// when the whole would pass 255 bytes), are flushed, and are renamed onto the
// target, after which the folder is flushed.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/fs.hpp"

namespace ulno_format::atomic_write {

// Process-wide counter of temporary-name attempts.
extern std::atomic<std::uint64_t> UNCLOBBERED_TEMP_COUNTER;

// Fails with IoKind::AlreadyExists when the target exists (links followed);
// after 16 taken temporary names with AlreadyExists and the text "could not
// allocate a collision-free temp name at the export destination".
ulno::platform::IoResult<void> atomic_write_unclobbered_inner(const ulno::platform::Path& target,
                                                              std::span<const std::uint8_t> bytes);

// rename(source, target), then fsync of target's parent folder.
ulno::platform::IoResult<void> finalize_atomic(const ulno::platform::Path& source,
                                               const ulno::platform::Path& target);

}  // namespace ulno_format::atomic_write
