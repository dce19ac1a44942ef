// A note's text read whatever its length: white space cut from both ends
// and UTF-8 checked, each in time that depends only on what must be read,
// polling the process's cancel flag (platform/cancel.hpp) as it goes. Once
// the flag is seen raised, a function gives up with a result the caller,
// which checks the flag, drops.
#pragma once

#include <string_view>

namespace ulno_format::notes::long_text {

// ulno::platform::trim_white_space(text), for any bytes (a byte that does
// not begin a valid UTF-8 sequence is one character that is not white
// space), reading only the white space at each end, each end from its own
// side. Cancelled: empty.
std::string_view trim_white_space(std::string_view text) noexcept;

// ulno::platform::is_valid_utf8(text): well-formed UTF-8 (no overlong form,
// no surrogate, nothing past U+10FFFF), read a stretch at a time with runs
// of ASCII taken eight bytes at once. Cancelled: false.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace ulno_format::notes::long_text
