// PackError texts, text packing and the UTF-8 check.
#include "tressel/pack.hpp"

#include "base/quote.hpp"

namespace tressel::pack {

// Builds an InvalidValue error that keeps the given text; message() shows it after "invalid value:
// " and debug() quotes it.
PackError PackError::invalid_value(std::string message) {
  PackError e(Kind::InvalidValue);
  e.text_ = std::move(message);
  return e;
}

// Records the length found and the length expected; both numbers appear in message() and in
// debug().
PackError PackError::invalid_length(std::uint64_t found, std::uint64_t expected) {
  PackError e(Kind::InvalidLength);
  e.found_ = found;
  e.expected_ = expected;
  return e;
}

std::string PackError::message() const {
  switch (kind_) {
    case Kind::InvalidNumber:
      return std::string(ulno::base::message(leb_));
    case Kind::InvalidUtf8:
      return "invalid utf8";
    case Kind::InvalidValue:
      return "invalid value: " + text_;
    case Kind::InvalidLength:
      return "invalid load length len=" + std::to_string(found_) +
             ", expected=" + std::to_string(expected_);
    case Kind::BadFormat:
      return "malformed leb encoding";
    case Kind::InvalidResume:
      return "invalid resume";
  }
  // Reached only if kind_ holds a value outside the listed kinds.
  return "invalid value";
}

std::string PackError::debug() const {
  switch (kind_) {
    case Kind::InvalidNumber:
      // An unexpected end of the LEB input is shown as an end-of-file error, and every other LEB
      // error as Overflow.
      return leb_ == ulno::base::LebError::UnexpectedEnd ? "InvalidNumber(IoError(UnexpectedEof))"
                                                         : "InvalidNumber(Overflow)";
    case Kind::InvalidUtf8:
      return "InvalidUtf8";
    case Kind::InvalidValue:
      return "InvalidValue(" + ulno::base::quote_debug(text_) + ")";
    case Kind::InvalidLength:
      return "InvalidLength(" + std::to_string(found_) + ", " + std::to_string(expected_) + ")";
    case Kind::BadFormat:
      return "BadFormat";
    case Kind::InvalidResume:
      return "InvalidResume";
  }
  return "PackError";
}

// Accepts only well-formed UTF-8. A lead byte sets how many continuation bytes follow (one to
// three), and the decoded code point must not be overlong, above 0x10FFFF, or a surrogate. For
// example, C0 80 decodes to 0, which is below 0x80, so it is rejected.
bool is_utf8(Bytes b) noexcept {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    std::uint32_t least;
    if ((c & 0xe0) == 0xc0) {
      extra = 1, cp = c & 0x1f, least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, cp = c & 0x0f, least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Since i < n, n - i - 1 cannot underflow. This check keeps the continuation reads inside the
    // span.
    if (extra > n - i - 1) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const std::uint8_t cc = b[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Writes the byte length as unsigned LEB128, then the bytes themselves. "ab" becomes 02 61 62, and
// no UTF-8 check is made here.
void Pack<std::string_view>::pack(std::string_view v, std::vector<std::uint8_t>& out) {
  ulno::base::append_uleb128(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}

}  // namespace tressel::pack
