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

std::optional<EmbedSpan> EmbedScanner::next_before(std::size_t limit) {
  const std::string_view text = text_;
  if (limit > text.size()) limit = text.size();
  while (next_ < limit) {
    // Candidates starting before `limit`: the search sees kOpen's bytes
    // past it, never a candidate starting there.
    const std::size_t seen =
        text.size() - limit < kOpen.size() - 1 ? text.size() : limit + kOpen.size() - 1;
    const std::size_t p = text.substr(0, seen).find(kOpen, next_);
    if (p == std::string_view::npos) {
      next_ = limit;
      return std::nullopt;
    }
    next_ = p + 1;
    // The byte after the id must exist: at least kAfterId + 1 bytes from p.
    if (text.size() - p <= kAfterId) continue;
    const std::string_view id = text.substr(p + kOpen.size(), kIdLen);
    if (!std::ranges::all_of(id, is_lower_hex)) continue;
    const std::size_t mark = p + kAfterId;
    if (text[mark] == ']') {
      if (mark + 1 < text.size() && text[mark + 1] == ']') {
        next_ = mark + 2;
        return EmbedSpan{id, text.substr(mark, 0), p, mark + 2};
      }
    } else if (text[mark] == '|') {
      const std::size_t from = mark + 1;
      if (!close_known_ || from < close_from_ ||
          (close_at_ != std::string_view::npos && close_at_ < from)) {
        close_at_ = text.find(']', from);
        close_from_ = from;
        close_known_ = true;
      }
      const std::size_t close = close_at_;
      if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ']') {
        next_ = close + 2;
        return EmbedSpan{id, text.substr(from, close - from), p, close + 2};
      }
    }
  }
  return std::nullopt;
}

std::vector<EmbedSpan> extract_att_embed_spans(std::string_view text) {
  std::vector<EmbedSpan> spans;
  EmbedScanner scan(text);
  while (auto span = scan.next_before(text.size())) spans.push_back(*span);
  return spans;
}

}  // namespace ulno_format::embed_span
