// Text values: building each representation unit by unit, and turning it
// back into a string with lossy decoding.
#include "ambrel/values/text_value.hpp"

#include <span>

#include "platform/unicode.hpp"

namespace ambrel::text_value {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Calls f with each code point of s; a byte that does not begin a valid
// UTF-8 sequence counts as one U+FFFD.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  while (!s.empty()) {
    const auto d = ulno::platform::decode_utf8(s);
    f(d ? d->cp : kReplacement);
    s.remove_prefix(d ? d->len : 1);
  }
}

// The length of the maximal subpart at the front of b, which does not begin
// a well-formed sequence: the longest prefix of it that could begin one (by
// the table of well-formed byte sequences), at least 1 byte. Such a prefix
// becomes one U+FFFD.
std::size_t maximal_subpart(std::span<const std::uint8_t> b) noexcept {
  const std::uint8_t lead = b[0];
  std::size_t trail;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  std::size_t n = 1;
  while (n <= trail && n < b.size() && b[n] >= lo && b[n] <= hi) {
    lo = 0x80;
    hi = 0xBF;
    ++n;
  }
  return n;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto d = ulno::platform::decode_utf8(rest)) {
      out.append(rest.substr(0, d->len));
      bytes = bytes.subspan(d->len);
    } else {
      ulno::platform::append_utf8(out, kReplacement);
      bytes = bytes.subspan(maximal_subpart(bytes));
    }
  }
  return out;
}

bool is_high_surrogate(std::uint16_t u) noexcept {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t u) noexcept {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

Utf8 Utf8::make(std::string_view s) {
  Utf8 v;
  for (const char c : s) v.tree.push(static_cast<std::uint8_t>(c));
  return v;
}

std::string Utf8::make_string() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(tree.len());
  tree.for_each([&bytes](std::uint8_t b) { bytes.push_back(b); });
  return utf8_lossy(bytes);
}

Utf16 Utf16::make(std::string_view s) {
  Utf16 v;
  for_each_code_point(s, [&v](char32_t c) {
    if (c < 0x10000) {
      v.tree.push(static_cast<std::uint16_t>(c));
    } else {
      const char32_t x = c - 0x10000;
      v.tree.push(static_cast<std::uint16_t>(0xD800 + (x >> 10)));
      v.tree.push(static_cast<std::uint16_t>(0xDC00 + (x & 0x3FF)));
    }
  });
  return v;
}

std::string Utf16::make_string() const {
  std::string out;
  const std::size_t n = tree.len();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t u = *tree.get(i);
    if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(*tree.get(i + 1))) {
      const std::uint16_t low = *tree.get(++i);
      ulno::platform::append_utf8(
          out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00u));
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      ulno::platform::append_utf8(out, kReplacement);
    } else {
      ulno::platform::append_utf8(out, u);
    }
  }
  return out;
}

CodePoint CodePoint::make(std::string_view s) {
  CodePoint v;
  for_each_code_point(s, [&v](char32_t c) { v.tree.push(c); });
  return v;
}

std::string CodePoint::make_string() const {
  std::string out;
  tree.for_each([&out](char32_t c) { ulno::platform::append_utf8(out, c); });
  return out;
}

Grapheme Grapheme::make(std::string_view s) {
  Grapheme v;
  ulno::platform::GraphemeClusters clusters(s);
  while (const auto g = clusters.next()) v.tree.push(std::string(*g));
  return v;
}

std::string Grapheme::make_string() const {
  std::string out;
  tree.for_each([&out](const std::string& g) { out += g; });
  return out;
}

ConcreteTextValue ConcreteTextValue::make(std::string_view s, types::TextEncoding encoding) {
  switch (encoding) {
    case types::TextEncoding::UnicodeCodePoint:
      return ConcreteTextValue(CodePoint::make(s));
    case types::TextEncoding::Utf8CodeUnit:
      return ConcreteTextValue(Utf8::make(s));
    case types::TextEncoding::Utf16CodeUnit:
      return ConcreteTextValue(Utf16::make(s));
    case types::TextEncoding::GraphemeCluster:
      return ConcreteTextValue(Grapheme::make(s));
  }
  ULNO_UNREACHABLE("text encoding out of range");
}

std::string ConcreteTextValue::make_string() const {
  return std::visit([](const auto& t) { return t.make_string(); }, v_);
}

std::size_t ConcreteTextValue::len() const noexcept {
  return std::visit([](const auto& t) { return t.tree.len(); }, v_);
}

std::string ConcreteTextValue::debug() const {
  static constexpr const char* kTags[] = {"Utf8CodeUnit", "Utf16CodeUnit", "CodePoint", "Grapheme"};
  return std::string(kTags[v_.index()]) + "(" +
         std::visit([](const auto& t) { return t.debug(); }, v_) + ")";
}

}  // namespace ambrel::text_value
