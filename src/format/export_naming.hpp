// Names in the exported tree: safe single path components, collision keys,
// numbered suffixes, and embeds rewritten to exported attachment names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "format/export_error.hpp"
#include "platform/fs.hpp"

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
// to fit the file-name limit (`limit` bytes: 255, or the destination's own,
// platform::name_limit_taken) by cutting the part before the extension: the
// suffix and the extension stay whole, and the cut falls between two
// extended grapheme clusters (between two code points when the first
// cluster alone is too long), after which trailing '.' and ' ' go unless
// nothing would be left. When not even one character of that part fits
// beside them (an extension of 250 bytes), the whole name is cut and the
// suffix goes at its end. Names that fit come back unchanged:
//   88 x U+6F22 + ".md", 0 -> 84 x U+6F22 + ".md"        (255 bytes)
//   88 x U+6F22 + ".md", 1 -> 82 x U+6F22 + " (1).md"    (253 bytes)
//   88 x U+6F22 + ".md", 0, limit 143 -> 46 x U+6F22 + ".md"
// REQUIRES: platform::kMinNameLimit <= limit <= platform::kMaxNameBytes.
std::string fitted_filename(std::string_view name, std::uint32_t n,
                            std::size_t limit = ulno::platform::kMaxNameBytes);

// fitted_filename(name, n, limit) in two parts around its suffix, views
// into `name`: for every n whose suffix " (n)" is `suffix_bytes` long (0
// for n = 0), fitted_filename(name, n, limit) is head + " (n)" + tail. The
// tail is empty or the extension, which starts with '.':
//   "Plan.md", 4 -> "Plan" | ".md";   300 x 'x', 5 -> 250 x 'x' | ""
// REQUIRES: as fitted_filename.
struct FittedParts {
  std::string_view head;
  std::string_view tail;
};
FittedParts fitted_parts(std::string_view name, std::size_t suffix_bytes,
                         std::size_t limit = ulno::platform::kMaxNameBytes);

// sanitize_export_component(text, fallback) in at most kWholeBytes + 1
// bytes whatever the text's length, for the cut names made from it: for
// every n and every limit fitted_filename takes, fitted_filename(r, n,
// limit) and fitted_filename(r + ".md", n, limit) equal those of the full
// sanitised text. A text of up to kWholeBytes bytes (once trimmed)
// gives the sanitised text itself. A longer one gives a stand-in: the
// sanitised form of its first kilobyte, which holds every byte a cut name
// keeps of it, then the extension the full form ends with, or one too long
// to be kept when the full form has none that could be. Only the text's
// ends are read in full (its middle only where white space, '.' or ' '
// run to an end), polling the process's cancel flag; once it is seen
// raised, the result is the fallback and the caller drops it.
// REQUIRES: text is valid UTF-8.
inline constexpr std::size_t kWholeBytes = 2048;
std::string sanitized_name_part(std::string_view text, std::string_view fallback);

// Where a rewritten text goes, piece by piece.
class TextSink {
 public:
  // Takes the next piece; false when the text can go no further (the sink
  // keeps why).
  virtual bool put(std::string_view bytes) = 0;

 protected:
  ~TextSink() = default;
};

// How an embed's attachment is named: the name to rewrite the embed to,
// none to leave it as it stands, or the error that ends the rewriting.
using EmbedName = std::expected<std::optional<std::string_view>, export_error::VaultExportError>;

// Puts `text` into `out` with every embed (embed_span.hpp) whose id
// name_of names replaced by "![[<name><rewritten label>]]"; other embeds
// and all text between them stay as they are. name_of is asked about each
// embed in text order. The text between embeds goes to `out` from where it
// stands, never copied. The scan for embeds and every long label poll the
// process's cancel flag. Ends with name_of's error; Cancelled once the flag
// is seen raised; Io(Other) when `out` refuses a piece.
std::expected<void, export_error::VaultExportError> rewrite_embeds(
    std::string_view text, const std::function<EmbedName(std::string_view id)>& name_of,
    TextSink& out);

}  // namespace ulno_format::export_naming
