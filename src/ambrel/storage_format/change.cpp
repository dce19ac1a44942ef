/*
 * Builds an engine change from a verified stored change, making its bytes owned before asserting
 * verification, then caching its operation count for num_ops and max_op.
 */
#include "ambrel/storage_format/change.hpp"

#include <utility>

#include "base/invariant.hpp"

namespace ambrel::change {

Change::Change(storage::change::Change stored, std::optional<std::vector<std::uint8_t>> compressed)
    : stored_(std::move(stored)), compressed_(std::move(compressed)) {
  stored_.make_owned();
  ULNO_ASSERT(stored_.verified(), "an engine change is made from a verified change");
  num_ops_ = stored_.num_ops();
}

}  // namespace ambrel::change
