// Readers over borrowed bytes: big-endian integers at fixed offsets, a
// sequential big-endian reader, and LEB128 numbers.
//
// LEB128: seven value bits a byte, least significant group first, the high
// bit set on every byte but the last. Unsigned 300 is AC 02; signed -2 is 7E.
// A 64-bit number takes at most 10 bytes, and the tenth supplies bit 63
// only: it must end the number and be 00 or 01 (unsigned) or 00 or 7F
// (signed); anything else, including every longer form, is `TooLarge`.
// `LebMode::Lenient` accepts forms longer than needed (80 80 00 is 0);
// `LebMode::Strict` rejects them (`Overlong`). At a bad tenth byte Strict
// stops, while Lenient first reads on to the form's last byte, so a form that
// the input cuts short there is `UnexpectedEnd`.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ulno::base {

using Bytes = std::span<const std::uint8_t>;

// REQUIRES: at + N <= bytes.size(). Callers check the length first.
inline std::uint16_t load_be16(Bytes b, std::size_t at) noexcept {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t load_be32(Bytes b, std::size_t at) noexcept {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
inline std::uint64_t load_be64(Bytes b, std::size_t at) noexcept {
  return (std::uint64_t{load_be32(b, at)} << 32) | load_be32(b, at + 4);
}

// A copy of the N bytes at `at`. REQUIRES: at + N <= b.size().
template <std::size_t N>
std::array<std::uint8_t, N> load_array(Bytes b, std::size_t at) noexcept {
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), b.data() + at, N);
  return out;
}

// True when b starts with the ASCII magic.
inline bool has_magic(Bytes b, std::string_view magic) noexcept {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

void append_be16(std::vector<std::uint8_t>& out, std::uint16_t v);
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v);
void append_be64(std::vector<std::uint8_t>& out, std::uint64_t v);

// Sequential reader; every read checks what remains and fails with nullopt
// (leaving the position unchanged) when the bytes run out.
class ByteReader {
 public:
  explicit ByteReader(Bytes data) noexcept : data_(data) {}

  std::size_t pos() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == data_.size(); }
  Bytes rest() const noexcept { return data_.subspan(pos_); }

  std::optional<std::uint8_t> u8() noexcept;
  std::optional<std::uint16_t> be16() noexcept;
  std::optional<std::uint32_t> be32() noexcept;
  std::optional<std::uint64_t> be64() noexcept;
  std::optional<Bytes> take(std::size_t n) noexcept;

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

enum class LebMode : std::uint8_t { Lenient, Strict };

enum class LebError : std::uint8_t {
  UnexpectedEnd,  // the bytes end inside the number
  TooLarge,       // the value needs more than 64 bits
  Overlong,       // Strict only: longer than the shortest form
};
std::string_view message(LebError e) noexcept;

template <class T>
struct Leb {
  T value;
  std::size_t len;  // bytes consumed
};

std::expected<Leb<std::uint64_t>, LebError> read_uleb128(Bytes in,
                                                         LebMode mode = LebMode::Lenient) noexcept;
std::expected<Leb<std::int64_t>, LebError> read_sleb128(Bytes in,
                                                        LebMode mode = LebMode::Lenient) noexcept;

// Shortest forms, written at p; the end of what was written. REQUIRES: 10
// bytes of room at p.
inline std::uint8_t* put_uleb128(std::uint8_t* p, std::uint64_t v) noexcept {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
inline std::uint8_t* put_sleb128(std::uint8_t* p, std::int64_t v) noexcept {
  for (;;) {
    const auto byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(v) & 0x7f);
    v >>= 7;  // arithmetic shift
    if ((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40))) {
      *p++ = byte;
      return p;
    }
    *p++ = byte | 0x80;
  }
}

// Shortest forms, appended.
inline void append_uleb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  std::uint8_t buf[10];
  out.insert(out.end(), buf, put_uleb128(buf, v));
}
inline void append_sleb128(std::vector<std::uint8_t>& out, std::int64_t v) {
  if (v >= -64 && v < 64) {
    out.push_back(static_cast<std::uint8_t>(v & 0x7f));
    return;
  }
  std::uint8_t buf[10];
  out.insert(out.end(), buf, put_sleb128(buf, v));
}
// The lengths of the shortest forms: 7 bits a byte, and for a signed
// number one bit more for its sign.
inline std::size_t uleb128_size(std::uint64_t v) noexcept {
  return v < 0x80 ? 1 : (static_cast<std::size_t>(std::bit_width(v)) + 6) / 7;
}
inline std::size_t sleb128_size(std::int64_t v) noexcept {
  const auto magnitude = static_cast<std::uint64_t>(v < 0 ? ~v : v);
  return (static_cast<std::size_t>(std::bit_width(magnitude)) + 7) / 7;
}

}  // namespace ulno::base
