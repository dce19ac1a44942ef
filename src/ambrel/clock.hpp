// A state of the document counted in ops: one entry per actor index, the
// greatest op counter of that actor in the state (0 when none). An op is in
// the state when the clock covers it. Readers that hold no clock read the
// current state.
#pragma once

#include <cstdint>
#include <vector>

#include "ambrel/types.hpp"
#include "base/invariant.hpp"

namespace ambrel::clock {

struct Clock {
  std::vector<std::uint32_t> entries;

  // Whether the entry of id's actor is at least id's counter.
  // REQUIRES: the actor index is below the number of entries.
  bool covers(types::OpId id) const {
    ULNO_ASSERT(id.actor() < entries.size(), "clock has no entry for the actor index");
    return entries[id.actor()] >= id.counter();
  }
};

}  // namespace ambrel::clock
