// The change collector's record of one change to rebuild: its metadata as
// the change graph (or a bundle) stores it, without its operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ambrel/values/op_set2/types.hpp"
#include "base/small_vec.hpp"

namespace ambrel::op_set2::change::collector {

struct BuildChangeMetadata {
  // Positions of the changes this one depends on, in its own dependency
  // order: earlier records of the same list (a bundle's outside
  // dependencies count on from the number of records). A position at or
  // after the record's own is malformed input, for the collector to refuse.
  ulno::base::SmallVec<std::size_t, 2> deps;
  types::CowBytes extra_bytes;           // may be empty
  std::optional<types::CowStr> message;  // none: the change has none
  std::uint64_t actor = 0;               // the author's index in the actor table
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;  // the last op's counter; start_op - 1 without ops
  std::int64_t timestamp = 0;
  std::uint64_t start_op = 0;  // max_op - op count + 1 (wrapping)
  std::size_t builder = 0;     // the collector's; 0 until it sets it
};

}  // namespace ambrel::op_set2::change::collector
