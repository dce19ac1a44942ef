// The sixteen operation columns of a document chunk: each column's name,
// column word, column id and column type, and the check that a
// document chunk's operation column list forms a valid layout.
//
//   column       word  id  type             column      word  id  type
//   id_actor     21    2   actor            succ_actor  81    8   actor
//   id_counter   23    2   delta integer    succ_ctr    83    8   delta integer
//   obj_actor    01    0   actor            insert      34    3   boolean
//   obj_ctr      02    0   integer          action      42    4   integer
//   key_actor    11    1   actor            value_meta  56    5   value metadata
//   key_ctr      13    1   delta integer    value       57    5   value
//   key_str      15    1   string           mark_name   A5    10  string
//   succ_count   80    8   group            expand      94    9   boolean
//
// A word is (id << 4) | type, with bit 3 the deflate flag (column_spec.hpp).
// A document chunk stores the columns in ascending word order; a column it
// leaves out (or stores empty) holds nulls, or false for the booleans.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/columns/column_spec.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"

namespace ambrel::op_set2::columns {

using storage::columns::BadColumnLayout;
using storage::columns::ColumnId;
using storage::columns::ColumnSpec;
using storage::columns::ColumnType;
using storage::columns::raw_column::RawColumns;

// One operation column: its name, word, id and type.
struct OpColumnSpec {
  std::string_view name;
  ColumnSpec spec;

  constexpr ColumnId id() const noexcept { return spec.id(); }
  constexpr ColumnType type() const noexcept { return spec.type(); }
};

inline constexpr ColumnSpec kIdActor{0x21};
inline constexpr ColumnSpec kIdCounter{0x23};
inline constexpr ColumnSpec kObjActor{0x01};
inline constexpr ColumnSpec kObjCtr{0x02};
inline constexpr ColumnSpec kKeyActor{0x11};
inline constexpr ColumnSpec kKeyCtr{0x13};
inline constexpr ColumnSpec kKeyStr{0x15};
inline constexpr ColumnSpec kSuccCount{0x80};
inline constexpr ColumnSpec kSuccActor{0x81};
inline constexpr ColumnSpec kSuccCtr{0x83};
inline constexpr ColumnSpec kInsert{0x34};
inline constexpr ColumnSpec kAction{0x42};
inline constexpr ColumnSpec kValueMeta{0x56};
inline constexpr ColumnSpec kValue{0x57};
inline constexpr ColumnSpec kMarkName{0xa5};
inline constexpr ColumnSpec kExpand{0x94};

// The sixteen columns in the operation set's field order (as above, left
// column first).
inline constexpr std::array<OpColumnSpec, 16> kOpColumns = {{
    {"id_actor", kIdActor},
    {"id_counter", kIdCounter},
    {"obj_actor", kObjActor},
    {"obj_ctr", kObjCtr},
    {"key_actor", kKeyActor},
    {"key_ctr", kKeyCtr},
    {"key_str", kKeyStr},
    {"succ_count", kSuccCount},
    {"succ_actor", kSuccActor},
    {"succ_ctr", kSuccCtr},
    {"insert", kInsert},
    {"action", kAction},
    {"value_meta", kValueMeta},
    {"value", kValue},
    {"mark_name", kMarkName},
    {"expand", kExpand},
}};

// The operation column whose word is exactly `word` (the deflate flag and
// every other bit included), if any.
std::optional<OpColumnSpec> op_column(std::uint32_t word) noexcept;

// Checks the layout of a document chunk's operation columns (as inflated:
// no deflate flags) over an operation data area of `data_len` bytes, and
// gives the columns to load: in the order given, those whose word is one of
// the sixteen and whose range is not empty. Other columns are dropped
// without an error; a layout error (order, grouping, contiguity, a range
// past `data_len`) is returned as it is.
std::expected<RawColumns, BadColumnLayout> validate(std::uint64_t data_len, const RawColumns& raw);

}  // namespace ambrel::op_set2::columns
