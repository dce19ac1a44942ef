// Object ids of change operations, read from an actor column and a counter
// column (both run-length unsigned; counters are not delta-encoded).
//
//   actor    counter   id
//   absent   absent    the root (0, 0)
//   a        c         (c, a); c = 0 is an ordinary id here
//   absent   0         the root
//   absent   c != 0    unexpected null in "actor"
//   a        absent    unexpected null in "counter"
// A counter or actor index above 2^32 - 1 is an invalid value of its
// column. The reader never ends: past both columns it yields the root.
#pragma once

#include <expected>
#include <optional>

#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::columnar::column_range {

using encoding::DecodeColumnError;

class ObjIdIter {
 public:
  ObjIdIter(encoding::Bytes actor, encoding::Bytes counter) : actor_(actor), counter_(counter) {}

  // Always an item: past both columns, the root.
  std::optional<std::expected<types::ObjId, DecodeColumnError>> next();

 private:
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::RleDecoder<std::uint64_t> counter_;
};

// The 32-bit forms of an actor index and a counter read from a change
// column; wider values are an invalid value of column `name`.
std::expected<std::uint32_t, DecodeColumnError> actor_index(std::uint64_t v, std::string_view name);
std::expected<std::uint32_t, DecodeColumnError> counter_u32(std::uint64_t v, std::string_view name);

}  // namespace ambrel::columnar::column_range
