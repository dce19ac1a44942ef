// The column word of saved CRDT column lists (32 bits):
//   bits 0-2   column type: 0 Group, 1 Actor, 2 Integer, 3 DeltaInteger,
//              4 Boolean, 5 String, 6 ValueMetadata, 7 Value
//   bit  3     deflate: the column's bytes are raw-DEFLATE compressed
//   bits 4-31  column id
// Example: 0x5E is id 5, type ValueMetadata (6), deflated.
// The normalised word (word AND 0xF7) clears the deflate flag and bits 8 to
// 31, so ids of 16 and above are compared by their low four bits; ordering
// rules compare normalised words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel::storage::columns {

enum class ColumnType : std::uint8_t {
  Group = 0,
  Actor = 1,
  Integer = 2,
  DeltaInteger = 3,
  Boolean = 4,
  String = 5,
  ValueMetadata = 6,
  Value = 7,
};
// "Group", "Actor", ... as the type's name.
std::string_view display(ColumnType t) noexcept;

using ColumnId = std::uint32_t;

class ColumnSpec {
 public:
  constexpr ColumnSpec() noexcept = default;
  constexpr explicit ColumnSpec(std::uint32_t word) noexcept : word_(word) {}
  static constexpr ColumnSpec make(ColumnId id, ColumnType type, bool deflate = false) noexcept {
    return ColumnSpec((id << 4) | (deflate ? 8u : 0u) | static_cast<std::uint32_t>(type));
  }

  constexpr std::uint32_t word() const noexcept { return word_; }
  constexpr ColumnId id() const noexcept { return word_ >> 4; }
  constexpr ColumnType type() const noexcept { return static_cast<ColumnType>(word_ & 7); }
  constexpr bool deflate() const noexcept { return (word_ & 8) != 0; }
  constexpr ColumnSpec normalize() const noexcept { return ColumnSpec(word_ & 0xf7); }

  // "ColumnSpec(id: 5, type: ValueMetadata, deflate: true)".
  std::string debug() const;

  friend constexpr bool operator==(ColumnSpec, ColumnSpec) = default;

 private:
  std::uint32_t word_ = 0;
};

}  // namespace ambrel::storage::columns
