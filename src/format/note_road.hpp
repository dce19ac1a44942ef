// A note's road: everything the export does for one note (or snapshot),
// from the read of its blob to the last byte of its file, run under the
// note's memory ceiling, so that a note that needs more than a note may
// hold, or more than the system gives, fails alone.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/memory.hpp"
#include "platform/memory_account.hpp"

namespace ulno_format::note_road {

// A road whose peak held more than this gives the heap's free memory back
// when it ends.
inline constexpr std::int64_t kGiveBackAfterBytes = std::int64_t{256} << 20;

// Runs `road` with everything it takes, on every thread, counted against
// the process's ceiling (platform/memory_account.hpp; a load on it nests
// its own): the road's result, or none when an allocation on it was refused,
// by the ceiling or by the system (std::bad_alloc; std::length_error for a
// container asked for more than it can ever hold). What the road held is
// released as the exception passes, so the caller continues with the
// memory it had before.
template <class Road>
auto on_road(Road&& road) -> std::optional<decltype(road())> {
  namespace account = ulno::platform::memory_account;
  const std::int64_t before = account::held();
  account::reset_peak();
  std::optional<decltype(road())> result;
  {
    // What the whole run holds stays under the process's ceiling: what it
    // holds besides this note (the note's blob, an attachments catalog read
    // for an earlier note, the names so far) is taken from the note's room.
    const account::Ceiling ceiling(account::kWholeProcess, account::kProcessCeilingBytes);
    try {
      result.emplace(road());
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  // The heap keeps what it frees (platform/memory.hpp); a road that took
  // much of it gives it back, so that it is not held beside what the next
  // note maps.
  if (account::peak() - before > kGiveBackAfterBytes) ulno::platform::release_free_heap();
  return result;
}

}  // namespace ulno_format::note_road
