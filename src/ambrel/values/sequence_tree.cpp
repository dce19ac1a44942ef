// Debug forms of the sequence tree's text elements.
#include "ambrel/values/sequence_tree.hpp"

#include "base/concat.hpp"
#include "base/quote.hpp"
#include "platform/unicode.hpp"

namespace ambrel::sequence_tree {

// A character between single quotes, escaped as a quoted string escapes it,
// except that the single quote is escaped and the double quote is not.
std::string char_debug(char32_t c) {
  if (c == U'\'') return "'\\''";
  if (c == U'"') return "'\"'";
  std::string utf8;
  ulno::platform::append_utf8(utf8, c);
  const std::string quoted = ulno::base::quote_debug(utf8);
  return ulno::base::concat("'", std::string_view(quoted).substr(1, quoted.size() - 2), "'");
}

std::string string_debug(const std::string& s) {
  return ulno::base::quote_debug(s);
}

}  // namespace ambrel::sequence_tree
