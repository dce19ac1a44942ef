// Operation columns for tests, from the bytes of each column: (word, hex)
// pairs are laid back to back as a chunk's operation column data, with the
// map of their ranges that the column loader reads.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/operations/op_set2/columns.hpp"
#include "support/byte_literals.hpp"

namespace ulno_test {

struct OpColumnBytes {
  std::vector<std::uint8_t> data;
  ambrel::op_set2::columns::ColumnMap map;
};

inline OpColumnBytes op_column_bytes(
    std::initializer_list<std::pair<std::uint32_t, std::string_view>> cols) {
  OpColumnBytes out;
  for (const auto& [word, hex] : cols) {
    const auto bytes = hex_bytes(hex);
    const std::uint64_t start = out.data.size();
    out.data.insert(out.data.end(), bytes.begin(), bytes.end());
    out.map.insert(ambrel::storage::columns::ColumnSpec(word), {start, out.data.size()});
  }
  return out;
}

}  // namespace ulno_test
