// The command line of ulno-decrypt:
//
//   ulno-decrypt [--recovery] [--history] [--yes] <vault-or-backup> <out-dir>
//   ulno-decrypt -h | --help
//
// Flags may repeat and stand anywhere; no option takes a value and there is
// no end-of-options marker. Any other argument that starts with "--" is an
// unknown option; everything else (a lone "-", "-v", the empty argument) is
// positional. Arguments are raw bytes and are kept as given.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ulno_decrypt::args {

struct Args {
  std::string input;    // vault folder or .ulno-backup container; empty with help
  std::string out_dir;  // empty with help
  bool help = false;
  bool recovery = false;
  bool history = false;
  bool yes = false;
};

// The usage text: 27 lines joined by "\n", without a final line feed.
extern const std::string_view kUsage;

// Parses the arguments after the program name. Returns the Args (with `help`
// set, whatever the positional arguments) or a usage message without prefix
// or line feed: "unknown option \"--x\"" or "expected <vault-or-backup> and
// <out-dir>, got N argument(s)".
std::expected<Args, std::string> parse(std::span<const std::string> args);

// The quoted form of an argument in messages: between double quotes, with
// '"' and '\\' escaped by a backslash, \t \r \n \0 for those controls and
// \u{hex} (lower case, no leading zeros) for every other control character
// (U+0001..U+001F, U+007F..U+009F). Bytes that are not UTF-8 are shown as
// U+FFFD first.
std::string quoted(std::string_view arg);

}  // namespace ulno_decrypt::args
