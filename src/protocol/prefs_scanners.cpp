// The primitive readers of the canonical preferences JSON and the two marker
// finders. Every look-ahead (an escape, a literal, a marker) is compared with
// what remains of the slice before a byte of it is read.
#include "protocol/prefs_scanners.hpp"

#include <cstring>
#include <limits>

#include "protocol/json_string.hpp"

namespace ulno_protocol::prefs {
namespace {

constexpr std::uint8_t kQuote = '"';
constexpr std::uint8_t kBackslash = '\\';

bool is_digit(std::uint8_t b) noexcept {
  return b >= '0' && b <= '9';
}

// The index just past the closing quote of a string whose bytes start at
// `from` (just after its opening quote), or nullopt when it does not close.
// A quote closes the string when an even number of backslashes stands right
// before it, counting back no further than `from`: each backslash escapes
// the byte after it, so backslashes pair up from the left of their run.
std::optional<std::size_t> skip_string(Bytes body, std::size_t from) noexcept {
  std::size_t j = from;
  while (j < body.size()) {
    const void* hit = std::memchr(body.data() + j, kQuote, body.size() - j);
    if (hit == nullptr) return std::nullopt;
    const auto q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - body.data());
    std::size_t backslashes = 0;
    while (q - backslashes > from && body[q - backslashes - 1] == kBackslash) ++backslashes;
    if (backslashes % 2 == 0) return q + 1;
    j = q + 1;
  }
  return std::nullopt;
}

template <class Int>
std::expected<Scanned<Int>, SingletonBlobError> read_digits(Bytes in) noexcept {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < in.size() && is_digit(in[i])) {
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(in[i] - std::uint8_t{'0'}),
                               &value)) {
      return std::unexpected(SingletonBlobError::Json);
    }
    ++i;
  }
  if (i == 0 || value > std::numeric_limits<Int>::max()) {
    return std::unexpected(SingletonBlobError::Json);
  }
  return Scanned<Int>{static_cast<Int>(value), i};
}

}  // namespace

std::optional<Scanned<std::string>> parse_json_string(Bytes in) {
  std::string out;
  const auto consumed = json_string::read_string(in, out);
  if (!consumed) return std::nullopt;
  return Scanned<std::string>{std::move(out), *consumed};
}

std::optional<Scanned<SecretBytes>> parse_json_secret_string(Bytes in) {
  SecretBytes out;
  const auto consumed = json_string::read_string(in, out);
  if (!consumed) return std::nullopt;
  return Scanned<SecretBytes>{std::move(out), *consumed};
}

std::optional<Scanned<std::vector<std::string>>> parse_json_string_array(Bytes in) {
  if (in.empty() || in[0] != '[') return std::nullopt;
  std::vector<std::string> items;
  if (in.size() >= 2 && in[1] == ']') return Scanned<std::vector<std::string>>{std::move(items), 2};
  std::size_t i = 1;
  for (;;) {
    auto item = parse_json_string(in.subspan(i));
    if (!item) return std::nullopt;
    items.push_back(std::move(item->value));
    i += item->consumed;
    if (i == in.size()) return std::nullopt;
    if (in[i] == ']') return Scanned<std::vector<std::string>>{std::move(items), i + 1};
    if (in[i] != ',') return std::nullopt;
    ++i;  // the next string's opening quote must follow
  }
}

std::optional<Scanned<bool>> parse_json_bool(Bytes in) noexcept {
  constexpr std::string_view kTrue = "true";
  constexpr std::string_view kFalse = "false";
  if (in.size() >= kTrue.size() && std::memcmp(in.data(), kTrue.data(), kTrue.size()) == 0) {
    return Scanned<bool>{true, kTrue.size()};
  }
  if (in.size() >= kFalse.size() && std::memcmp(in.data(), kFalse.data(), kFalse.size()) == 0) {
    return Scanned<bool>{false, kFalse.size()};
  }
  return std::nullopt;
}

std::expected<Scanned<std::uint32_t>, SingletonBlobError> parse_json_uint(Bytes in) noexcept {
  return read_digits<std::uint32_t>(in);
}

std::expected<Scanned<std::uint64_t>, SingletonBlobError> parse_json_uint64(Bytes in) noexcept {
  return read_digits<std::uint64_t>(in);
}

std::optional<std::size_t> find_top_level_marker(Bytes body, std::size_t start,
                                                 std::string_view marker) noexcept {
  // Containers opened since `start`; bounded by the body's length, so it
  // cannot wrap.
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < body.size()) {
    switch (body[i]) {
      case '"': {
        if (depth == 0 && marker.size() <= body.size() - i &&
            std::memcmp(body.data() + i, marker.data(), marker.size()) == 0) {
          return i - start;
        }
        const auto end = skip_string(body, i + 1);
        if (!end) return std::nullopt;
        i = *end;
        continue;
      }
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        // A closer with nothing open: the scan has left the region it was
        // asked about, so nothing further is at its top level.
        if (depth == 0) return std::nullopt;
        --depth;
        break;
      default:
        break;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_subslice(Bytes haystack, std::string_view needle) noexcept {
  const std::string_view hay(reinterpret_cast<const char*>(haystack.data()), haystack.size());
  const std::size_t at = hay.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace ulno_protocol::prefs
