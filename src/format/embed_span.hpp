// Attachment embeds in note text: "![[att:" + 64 lower-case hex digits +
// optional "|label" + "]]". The label never contains ']'.
//
//   "See ![[att:<64 hex>|photo.png|w=300]] here"
//        ^start                          ^end (just past "]]")
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ulno_format::embed_span {

struct EmbedSpan {
  std::string_view id;     // 64 hex digits, a slice of the text
  std::string_view label;  // may be empty
  std::size_t start = 0;   // offset of '!'
  std::size_t end = 0;     // offset just past "]]"
};

// The embeds of a text one at a time, in text order, never overlapping;
// malformed candidates are skipped. The scan goes as far as it is asked, so
// that a reader of a long text can stop between stretches of it.
class EmbedScanner {
 public:
  // Borrows `text`, which must outlive the scanner.
  explicit EmbedScanner(std::string_view text) noexcept : text_(text) {}

  // The next embed that starts before `limit` (cut to the text's size);
  // none when no other starts before it, the next call going on from
  // there. An embed that starts before `limit` may end after it.
  std::optional<EmbedSpan> next_before(std::size_t limit);

 private:
  std::string_view text_;
  std::size_t next_ = 0;  // where the next candidate may start
  // The last search for ']' and where it started: candidates only move
  // forward, so a result at or past the next start is still the answer.
  // This keeps many unclosed labels from rescanning the rest of the text
  // each.
  std::size_t close_from_ = 0;
  std::size_t close_at_ = std::string_view::npos;
  bool close_known_ = false;
};

// Every embed of the text (EmbedScanner to the end).
std::vector<EmbedSpan> extract_att_embed_spans(std::string_view text);

}  // namespace ulno_format::embed_span
