// Lists of operation ids (predecessors) of change operations: a count
// column "num" (run-length unsigned, one count per operation), and an actor
// column (run-length unsigned) and a counter column (delta) holding the ids
// of all lists one after another.
//
// Per id: a missing counter is an unexpected null in "counter" when the actor
// is there, else in "actor"; a missing actor is an unexpected null in
// "actor"; a negative counter is "negative value for counter". A null count
// is an unexpected null in "num". A list reserves room for at most 100 ids
// before they are read, whatever the count says.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::columnar::column_range {

using encoding::DecodeColumnError;

class OpIdListIter {
 public:
  OpIdListIter(encoding::Bytes num, encoding::Bytes actor, encoding::Bytes counter)
      : num_(num), actor_(actor), counter_(counter) {}

  // The next list, nothing when the count column has ended.
  std::optional<std::expected<std::vector<types::OpId>, DecodeColumnError>> next();
  // The same into `out` (cleared first, its room reused): false when the
  // count column has ended.
  std::expected<bool, DecodeColumnError> next_into(std::vector<types::OpId>& out);

 private:
  encoding::RleDecoder<std::uint64_t> num_;
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder counter_;
};

}  // namespace ambrel::columnar::column_range
