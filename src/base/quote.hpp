// Debug quoting of text for messages: the text between double quotes, with
// '"' and '\' escaped by a backslash, \t \r \n \0 for those controls, and
// every other control character (U+0001..U+001F, U+007F..U+009F) as \u{hex}
// in lower case without leading zeros. Everything else is copied unchanged.
//   a"b<TAB>c<U+0085>  ->  "a\"b\tc\u{85}"
#pragma once

#include <string>
#include <string_view>

namespace ulno::base {

// REQUIRES: text is valid UTF-8 (C1 controls are recognised by their
// two-byte form C2 80..C2 9F).
std::string quote_debug(std::string_view text);

}  // namespace ulno::base
