#include "base/bytes.hpp"

namespace ulno::base {

void append_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  append_be16(out, static_cast<std::uint16_t>(v >> 16));
  append_be16(out, static_cast<std::uint16_t>(v));
}
void append_be64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  append_be32(out, static_cast<std::uint32_t>(v >> 32));
  append_be32(out, static_cast<std::uint32_t>(v));
}

std::optional<std::uint8_t> ByteReader::u8() noexcept {
  if (remaining() < 1) return std::nullopt;
  return data_[pos_++];
}
std::optional<std::uint16_t> ByteReader::be16() noexcept {
  if (remaining() < 2) return std::nullopt;
  auto v = load_be16(data_, pos_);
  pos_ += 2;
  return v;
}
std::optional<std::uint32_t> ByteReader::be32() noexcept {
  if (remaining() < 4) return std::nullopt;
  auto v = load_be32(data_, pos_);
  pos_ += 4;
  return v;
}
std::optional<std::uint64_t> ByteReader::be64() noexcept {
  if (remaining() < 8) return std::nullopt;
  auto v = load_be64(data_, pos_);
  pos_ += 8;
  return v;
}
std::optional<Bytes> ByteReader::take(std::size_t n) noexcept {
  if (n > remaining()) return std::nullopt;
  Bytes out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::string_view message(LebError e) noexcept {
  switch (e) {
    case LebError::UnexpectedEnd:
      return "failed to fill whole buffer";
    case LebError::TooLarge:
      return "The number being read is larger than can be represented";
    case LebError::Overlong:
      return "the number is not in its shortest encoding";
  }
  return "invalid LEB128 number";
}

namespace {

// The tenth byte of a number cannot end a 64-bit value (or does not end the
// form at all). Strict stops here; Lenient reads on to the form's last byte
// first, so that a form cut short reports the missing bytes.
LebError overflow_at(Bytes in, std::size_t i, LebMode mode) noexcept {
  if (mode == LebMode::Strict) return LebError::TooLarge;
  while ((in[i] & 0x80) != 0) {
    if (++i == in.size()) return LebError::UnexpectedEnd;
  }
  return LebError::TooLarge;
}

}  // namespace

std::expected<Leb<std::uint64_t>, LebError> read_uleb128(Bytes in, LebMode mode) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t byte = in[i];
    // The tenth byte supplies bit 63 only and must end the number.
    if (i == 9 && byte > 1) return std::unexpected(overflow_at(in, i, mode));
    value |= std::uint64_t{byte & 0x7fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      if (mode == LebMode::Strict && i > 0 && byte == 0) return std::unexpected(LebError::Overlong);
      return Leb<std::uint64_t>{value, i + 1};
    }
  }
  return std::unexpected(LebError::UnexpectedEnd);
}

std::expected<Leb<std::int64_t>, LebError> read_sleb128(Bytes in, LebMode mode) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t byte = in[i];
    // The tenth byte supplies bit 63 (the sign) and must end the number:
    // 00 or 7F, whose other bits would only repeat that sign.
    if (i == 9 && byte != 0x00 && byte != 0x7f) return std::unexpected(overflow_at(in, i, mode));
    value |= std::uint64_t{byte & 0x7fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      const std::size_t filled = 7 * (i + 1);
      if (filled < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << filled;
      if (mode == LebMode::Strict && i > 0) {
        // Shortest form: the last byte is not a pure sign extension of the
        // previous one.
        const bool prev_sign = (in[i - 1] & 0x40) != 0;
        if ((byte == 0x00 && !prev_sign) || (byte == 0x7f && prev_sign)) {
          return std::unexpected(LebError::Overlong);
        }
      }
      return Leb<std::int64_t>{static_cast<std::int64_t>(value), i + 1};
    }
  }
  return std::unexpected(LebError::UnexpectedEnd);
}

}  // namespace ulno::base
