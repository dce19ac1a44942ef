// Front matter: a block between a first line "---" and the next line that is
// exactly "---". Keys are found at the start of a line, first line wins.
//
//   ---\ntitle: Plan\nfolder: Work/2024\n---\nbody...
//
// Nothing here fails: a missing or malformed block, key or value is simply
// absent. The text may be any bytes; results are slices of it. Once the
// process's cancel flag is seen raised, nothing is found.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ulno_format::notes::title_extract {

struct FrontMatter {
  std::optional<std::string_view> block;  // slice of the text, may be empty
  std::size_t body_offset = 0;            // 0 without a block; else <= text.size()
};

// The block needs "---" LF as the text's first four bytes and a later line
// that is exactly "---" (no CR, no trailing blank). The block runs from byte 4
// to the start of that line; the body starts after its LF (or at the end).
FrontMatter scan_frontmatter(std::string_view text);

// The raw rest of the first block line that begins with `key` (the key
// includes its colon: "title:"), or nullopt when no line does.
std::optional<std::string_view> fm_key_value(std::string_view block, std::string_view key);

// fm_key_value trimmed of Unicode White_Space; nullopt when absent, empty, or
// a block scalar (first character '>' or '|').
std::optional<std::string_view> fm_trimmed_value(std::string_view block, std::string_view key);

// The cleaned value of key ("title:") in block, or nullopt: trimmed, one pair
// of matching outer quotes (' or ") removed, trimmed again; no escapes or
// comments are interpreted. Empty results are nullopt.
std::optional<std::string_view> fm_scalar(std::string_view block, std::string_view key);

}  // namespace ulno_format::notes::title_extract
