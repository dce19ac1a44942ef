// Finds attachment embeds in note text.
//
// Grammar (bytes):
//   embed := "![[att:" id ( "]]" | "|" label "]]" )
//   id    := 64 * ( "0".."9" | "a".."f" )        (upper-case is no id)
//   label := any bytes except "]"                 (may be empty or hold LF)
// Example: "See ![[att:" + 64 hex + "|photo.png|w=300]] here" gives one span
// with the label "photo.png|w=300", from the '!' to just past "]]".
// A candidate that does not match is ordinary text; the scan goes on from
// the byte after its '!'.
#include "format/embed_span.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace ulno_format::embed_span {

namespace {

constexpr std::string_view kOpen = "![[att:";
constexpr std::size_t kIdLen = 64;
constexpr std::size_t kAfterId = kOpen.size() + kIdLen;  // offset of ']' or '|'

bool is_lower_hex(char c) {
  return ulno::base::lower_hex_digit_value(static_cast<unsigned char>(c)) >= 0;
}

}  // namespace

std::vector<EmbedSpan> extract_att_embed_spans(std::string_view text) {
  std::vector<EmbedSpan> spans;
  // The last search for ']' and where it started: candidates only move
  // forward, so a result at or past the next start is still the answer. This
  // keeps many unclosed labels from rescanning the rest of the text each.
  std::size_t close_from = 0;
  std::size_t close_at = std::string_view::npos;
  bool close_known = false;

  std::size_t p = text.find(kOpen);
  while (p != std::string_view::npos) {
    std::size_t next = p + 1;
    // The byte after the id must exist: at least kAfterId + 1 bytes from p.
    if (text.size() - p > kAfterId) {
      const std::string_view id = text.substr(p + kOpen.size(), kIdLen);
      if (std::ranges::all_of(id, is_lower_hex)) {
        const std::size_t mark = p + kAfterId;
        if (text[mark] == ']') {
          if (mark + 1 < text.size() && text[mark + 1] == ']') {
            spans.push_back({id, text.substr(mark, 0), p, mark + 2});
            next = mark + 2;
          }
        } else if (text[mark] == '|') {
          const std::size_t from = mark + 1;
          if (!close_known || from < close_from ||
              (close_at != std::string_view::npos && close_at < from)) {
            close_at = text.find(']', from);
            close_from = from;
            close_known = true;
          }
          const std::size_t close = close_at;
          if (close != std::string_view::npos && close + 1 < text.size() &&
              text[close + 1] == ']') {
            spans.push_back({id, text.substr(from, close - from), p, close + 2});
            next = close + 2;
          }
        }
      }
    }
    p = text.find(kOpen, next);
  }
  return spans;
}

}  // namespace ulno_format::embed_span
