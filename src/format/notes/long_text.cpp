// Trimming from each end, and checking UTF-8 by stretches.
//
// Reading backwards: the last character starts at the last byte that is
// not a continuation byte (10xxxxxx), at most three bytes back; it is white
// space when the bytes from there to the end decode as one white space
// code point. A valid sequence never holds a byte that starts another, so
// the characters found this way are those a forward reading finds.
#include "format/notes/long_text.hpp"

#include <cstdint>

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
    if (!platform::is_valid_utf8(text.substr(at, end - at))) return false;
    at = end;
    if (at < text.size() && platform::cancel_requested()) return false;
  }
  return true;
}

}  // namespace ulno_format::notes::long_text
