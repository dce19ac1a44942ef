// Unicode services over utf8proc: validation, NFKD into a wiping buffer (the
// recovery phrase is a secret), NFC, White_Space, UTF-8 encoding, extended
// grapheme cluster counting.
// Every call takes an explicit length, so U+0000 is an ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace ulno::platform {

enum class UnicodeError : std::uint8_t { InvalidUtf8 };

bool is_valid_utf8(std::string_view text) noexcept;

// Compatibility decomposition with canonical ordering, as code points.
// Intermediate buffers are ours and wiped.
std::expected<base::Zeroizing<char32_t>, UnicodeError> decompose_nfkd(std::string_view text);

// Canonical composition (NFC) as UTF-8.
std::expected<std::string, UnicodeError> nfc(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// One code point read from UTF-8 and the number of bytes it took (1 to 4).
struct DecodedCodePoint {
  char32_t cp;
  std::size_t len;
};
// The code point at the start of `text`; nullopt when `text` is empty or does
// not start with a valid UTF-8 sequence.
std::optional<DecodedCodePoint> decode_utf8(std::string_view text) noexcept;

// `text` without the White_Space code points at either end, as a slice of it.
// A byte that does not begin a valid UTF-8 sequence counts as one character
// that is not white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// The number of extended grapheme clusters (UAX #29) in `text`, by the rules of
// the Unicode version that the linked utf8proc implements (15.0 for utf8proc
// 2.8). Allocates nothing.
// REQUIRES: `text` is valid UTF-8 for the count to mean anything. Other bytes
// still give a count and are never read past: a byte that does not begin a
// valid sequence is taken as one U+FFFD.
std::size_t count_grapheme_clusters(std::string_view text) noexcept;

// Walks the extended grapheme clusters of a text from the front, by the
// same rules and with the same treatment of invalid bytes as
// count_grapheme_clusters. Allocates nothing; borrows the text.
class GraphemeClusters {
 public:
  explicit GraphemeClusters(std::string_view text) noexcept : text_(text) {}

  // The next cluster, as a slice of the text; nullopt after the last.
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;        // where the next cluster starts
  std::int32_t first_ = 0;     // its first code point, once read
  std::size_t first_len_ = 0;  // and its length; 0 before it is read
  std::int32_t state_ = 0;     // the break rules' state across clusters
};

// Appends the UTF-8 form of a valid scalar value.
void append_utf8(base::SecretBytes& out, char32_t cp);
// The same for text that is not secret.
void append_utf8(std::string& out, char32_t cp);

}  // namespace ulno::platform
