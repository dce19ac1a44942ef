// Value metadata: one 64-bit word per value, the byte length of the value's
// raw bytes shifted left by 4, ored with a 4-bit type code:
//   0 null  1 false  2 true  3 uint  4 int  5 f64  6 str  7 bytes
//   8 counter  9 timestamp  10-15 unknown types
// Uint 128 stores 80 01, so its word is 0x23; a 3-byte string gives 0x36.
// Column form: the unsigned LEB128 of the word; its weight is the byte
// length when that fits in 32 bits (the word shifted right by 36 is 0),
// else none.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "ambrel/values/op_set2/types.hpp"
#include "tressel/pack.hpp"

namespace ambrel::op_set2::meta {

class ValueMeta {
 public:
  constexpr ValueMeta() noexcept = default;
  constexpr explicit ValueMeta(std::uint64_t word) noexcept : word_(word) {}

  // The metadata of a scalar: its raw byte length (shortest LEB128 forms
  // for numbers, 8 for a float, the payload length for text and bytes) and
  // its type code.
  static ValueMeta from(const types::ScalarValue& v) noexcept;

  constexpr std::uint64_t word() const noexcept { return word_; }
  constexpr std::uint64_t length() const noexcept { return word_ >> 4; }
  constexpr std::uint8_t type_code() const noexcept { return word_ & 0x0f; }

  std::string debug() const;  // ValueMeta(19)

  friend constexpr auto operator<=>(const ValueMeta&, const ValueMeta&) = default;

 private:
  std::uint64_t word_ = 0;
};

}  // namespace ambrel::op_set2::meta

namespace tressel::pack {

template <>
struct Pack<ambrel::op_set2::meta::ValueMeta> {
  using ValueMeta = ambrel::op_set2::meta::ValueMeta;
  static void pack(ValueMeta m, std::vector<std::uint8_t>& out) {
    ulno::base::append_uleb128(out, m.word());
  }
  static std::expected<Unpacked<ValueMeta>, PackError> unpack(Bytes in) noexcept {
    auto r = read_uleb(in);
    if (!r) return std::unexpected(PackError::invalid_number(r.error()));
    return Unpacked<ValueMeta>{r->len, ValueMeta(r->value)};
  }
  static std::size_t decode(const std::uint8_t* p, std::size_t n, ValueMeta& out) noexcept {
    std::uint64_t w;
    const std::size_t used = decode_uleb(p, n, w);
    if (used != 0) out = ValueMeta(w);
    return used;
  }
  static std::size_t width(ValueMeta m) noexcept { return ulno::base::uleb128_size(m.word()); }
  static Agg agg(ValueMeta m) noexcept {
    return (m.word() >> 36) == 0 ? static_cast<Agg>(m.length()) : 0;
  }
  static std::strong_ordering compare(ValueMeta a, ValueMeta b) noexcept {
    return a.word() <=> b.word();
  }
};

}  // namespace tressel::pack
