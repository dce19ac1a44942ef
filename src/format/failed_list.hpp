// _FAILED.txt, the list of what the export preserved raw under _undecodable/:
// a header line, then one line per name, each ending in a line feed:
//
//   The following notes and snapshots could not be decrypted and were preserved under
//   _undecodable/: 01900000-0000-7000-8000-000000000002.uln evil\nINJECTED LINE\n__x.uln
//
// Names are raw bytes from the vault, listed with each control character
// (bytes 00-1F and 7F) escaped, \n \r \t for those three and \xNN
// (lower-case hex) for the others, and each backslash as \\, so that every
// line after the header reads back to exactly one name: the second line
// above is the snapshot named "evil<LF>INJECTED LINE<LF>__x.uln", and one
// named "evil\nINJECTED..." with a real backslash would be listed as
// "evil\\nINJECTED...". Other bytes are listed as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace ulno_format::failed_list {

inline constexpr std::string_view kFileName = "_FAILED.txt";

// The line that stands for `name` (without its line feed).
std::string listed_name(std::string_view name);

// The whole file for these names, in the order given.
std::string failed_list_text(const std::vector<std::string>& names);

// Writes failed_list_text(names) to <folder>/_FAILED.txt (created or
// truncated, mode 0666 before the umask).
ulno::platform::IoResult<void> write_failed_list(const ulno::platform::Path& folder,
                                                 const std::vector<std::string>& names);

}  // namespace ulno_format::failed_list
