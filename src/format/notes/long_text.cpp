// Trimming from each end, and checking UTF-8 by stretches.
//
// Reading backwards: the last character starts at the last byte that is
// not a continuation byte (10xxxxxx), at most three bytes back; it is white
// space when the bytes from there to the end decode as one white space
// code point. A valid sequence never holds a byte that starts another, so
// the characters found this way are those a forward reading finds.
//
// Well-formed UTF-8 (Unicode, table 3-7), by lead byte:
//   00..7F                    one byte
//   C2..DF 80..BF             two
//   E0 A0..BF 80..BF          three, not overlong
//   E1..EC, EE..EF 80..BF x2
//   ED 80..9F 80..BF          three, no surrogate
//   F0 90..BF 80..BF x2       four, not overlong
//   F1..F3 80..BF x3
//   F4 80..8F 80..BF x2       four, at most U+10FFFF
#include "format/notes/long_text.hpp"

#include <cstdint>
#include <cstring>

#include "platform/cancel.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::notes::long_text {

namespace {

namespace platform = ulno::platform;

// The text is checked this many bytes at a time, with a poll between.
constexpr std::size_t kStretch = std::size_t{1} << 20;

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the white space character that ends text[0, end), or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
    --start;
  const auto d = platform::decode_utf8(text.substr(start, end - start));
  if (!d || d->len != end - start || !platform::is_white_space(d->cp)) return 0;
  return d->len;
}

// Whether p[0, n) is well-formed UTF-8.
bool valid_stretch(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at once.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!is_continuation(p[i + k])) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  for (std::uint64_t i = 0; begin < text.size(); ++i) {
    if (platform::cancel_due(i)) return {};
    const auto d = platform::decode_utf8(text.substr(begin));
    if (!d || !platform::is_white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = text.size();
  for (std::uint64_t i = 0; end > begin; ++i) {
    if (platform::cancel_due(i)) return {};
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    // A stretch ends before a character's first byte, found within the
    // three bytes before its nominal end in well-formed text; in other
    // text it may end anywhere, and the stretch fails as the whole would.
    std::size_t end = text.size() - at > kStretch ? at + kStretch : text.size();
    std::size_t back = end;
    while (back < text.size() && back > at && end - back < 3 && is_continuation(p[back])) --back;
    if (back > at && (back == text.size() || !is_continuation(p[back]))) end = back;
    if (!valid_stretch(p + at, end - at)) return false;
    at = end;
    if (at < text.size() && platform::cancel_requested()) return false;
  }
  return true;
}

}  // namespace ulno_format::notes::long_text
