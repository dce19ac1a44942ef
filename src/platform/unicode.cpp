#include "platform/unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <utility>

namespace ulno::platform {

namespace {
const utf8proc_uint8_t* u8ptr(std::string_view s) {
  return reinterpret_cast<const utf8proc_uint8_t*>(s.data());
}
}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = u8ptr(text);
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

std::expected<base::Zeroizing<char32_t>, UnicodeError> decompose_nfkd(std::string_view text) {
  const auto opts =
      static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
  const auto len = static_cast<utf8proc_ssize_t>(text.size());
  // Every input byte decomposes to at most a few code points; start with one
  // slot per byte and grow to the size utf8proc reports.
  base::Zeroizing<char32_t> out(text.size());
  for (;;) {
    const utf8proc_ssize_t n =
        utf8proc_decompose(u8ptr(text), len, reinterpret_cast<utf8proc_int32_t*>(out.data()),
                           static_cast<utf8proc_ssize_t>(out.size()), opts);
    if (n < 0) return std::unexpected(UnicodeError::InvalidUtf8);
    if (static_cast<std::size_t>(n) <= out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out = base::Zeroizing<char32_t>(static_cast<std::size_t>(n));
  }
}

std::expected<std::string, UnicodeError> nfc(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto opts = static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);
  const utf8proc_ssize_t n =
      utf8proc_map(u8ptr(text), static_cast<utf8proc_ssize_t>(text.size()), &mapped, opts);
  if (n < 0) return std::unexpected(UnicodeError::InvalidUtf8);
  std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  std::free(mapped);
  return out;
}

bool is_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::optional<DecodedCodePoint> decode_utf8(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  // A valid sequence is at most 4 bytes; a shorter window keeps utf8proc
  // from looking further than it needs to.
  const auto window = static_cast<utf8proc_ssize_t>(text.size() < 4 ? text.size() : 4);
  utf8proc_int32_t cp;
  const utf8proc_ssize_t n = utf8proc_iterate(u8ptr(text), window, &cp);
  if (n <= 0) return std::nullopt;
  return DecodedCodePoint{static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::string_view trim_white_space(std::string_view text) noexcept {
  // One forward pass: the first character that is not white space opens the
  // kept slice, and the end of the last such character closes it.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = decode_utf8(text.substr(pos));
    const std::size_t len = d ? d->len : 1;
    if (!d || !is_white_space(d->cp)) {
      if (begin == text.size()) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

namespace {
// The code point at the front of `left` bytes at p and its length; a byte
// that does not begin a valid sequence reads as U+FFFD of length 1.
std::pair<utf8proc_int32_t, utf8proc_ssize_t> read_cp(const utf8proc_uint8_t* p,
                                                      utf8proc_ssize_t left) noexcept {
  utf8proc_int32_t cp;
  const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
  if (n <= 0) return {0xFFFD, 1};
  return {cp, n};
}
}  // namespace

std::optional<std::string_view> GraphemeClusters::next() noexcept {
  if (pos_ >= text_.size()) return std::nullopt;
  const auto* base = u8ptr(text_);
  const auto size = static_cast<utf8proc_ssize_t>(text_.size());
  const auto start = static_cast<utf8proc_ssize_t>(pos_);
  if (first_len_ == 0) {
    const auto [cp, n] = read_cp(base + start, size - start);
    first_ = cp;
    first_len_ = static_cast<std::size_t>(n);
  }
  // The state carries what the pairwise rules cannot see (regional
  // indicators pairing up from the front, emoji ZWJ sequences), so it runs
  // on across clusters; the code point after a break was already fed to it
  // and opens the next cluster.
  utf8proc_int32_t prev = first_;
  utf8proc_ssize_t p = start + static_cast<utf8proc_ssize_t>(first_len_);
  while (p < size) {
    const auto [cp, n] = read_cp(base + p, size - p);
    if (utf8proc_grapheme_break_stateful(prev, cp, &state_)) {
      pos_ = static_cast<std::size_t>(p);
      first_ = cp;
      first_len_ = static_cast<std::size_t>(n);
      return text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
    }
    prev = cp;
    p += n;
  }
  pos_ = text_.size();
  return text_.substr(static_cast<std::size_t>(start));
}

std::size_t count_grapheme_clusters(std::string_view text) noexcept {
  GraphemeClusters clusters(text);
  std::size_t n = 0;
  while (clusters.next()) ++n;
  return n;
}

void append_utf8(base::SecretBytes& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append({buf, static_cast<std::size_t>(n)});
  base::secure_wipe(buf, sizeof buf);
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace ulno::platform
