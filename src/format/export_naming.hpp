// Names in the exported tree: safe single path components, collision keys,
// numbered suffixes, and embeds rewritten to exported attachment names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/secret.hpp"
#include "format/embed_span.hpp"

namespace ulno_format::export_naming {

// Trims White_Space, replaces " * / : < > ? [ \ ] | and C0/C1 controls by
// '_', drops trailing '.' and ' ', returns `fallback` when nothing is left,
// and prefixes "_" to Windows device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, by the stem before the first '.', ASCII case-insensitive).
// The result is never shortened (pick_deduped cuts names to fit) and has no
// '/' and no C0 control.
// REQUIRES: text is valid UTF-8 (other bytes are kept, never read past).
std::string sanitize_export_component(std::string_view text, std::string_view fallback);

// NFC, then ASCII A-Z lowered (no other letter changes case). Two names
// collide when their keys are equal. Text that is not UTF-8 is only lowered.
std::string export_dedup_key(std::string_view text);

// " (n)" before the last '.', or at the end when there is no '.' past the
// first character: "notes.tar.md", 2 -> "notes.tar (2).md";
// ".md", 1 -> ".md (1)"; "README", 1 -> "README (1)".
std::string suffixed_filename(std::string_view name, std::uint32_t n);

// The name as suffixed_filename gives it (the name itself for n = 0), made
// to fit the file-name limit (255 bytes) by cutting the part before the
// extension: the suffix and the extension stay whole, and the cut falls
// between two extended grapheme clusters (between two code points when the
// first cluster alone is too long), after which trailing '.' and ' ' go
// unless nothing would be left. When not even one character of that part
// fits beside them (an extension of 250 bytes), the whole name is cut and
// the suffix goes at its end. Names that fit come back unchanged:
//   88 x U+6F22 + ".md", 0 -> 84 x U+6F22 + ".md"        (255 bytes)
//   88 x U+6F22 + ".md", 1 -> 82 x U+6F22 + " (1).md"    (253 bytes)
std::string fitted_filename(std::string_view name, std::uint32_t n);

using AttachmentNames = std::unordered_map<std::string, std::string>;  // id text -> file name

// Copies text with every span whose id is in `names` replaced by
// "![[<name><rewritten label>]]"; other spans and all text between them stay
// as they are. The label keeps only a size ("|300" or "|300x200"), key=value
// options and an alt text; a label with a line break is dropped. One pass
// into a wiping buffer whose first capacity is text.size().
// REQUIRES: spans == embed_span::extract_att_embed_spans(text) (in order,
// not overlapping, inside text).
ulno::base::SecretBytes rewrite_embeds_to_final_names(
    std::string_view text, const std::vector<embed_span::EmbedSpan>& spans,
    const AttachmentNames& names);

}  // namespace ulno_format::export_naming
