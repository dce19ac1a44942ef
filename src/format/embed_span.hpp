// Attachment embeds in note text: "![[att:" + 64 lower-case hex digits +
// optional "|label" + "]]". The label never contains ']'.
//
//   "See ![[att:<64 hex>|photo.png|w=300]] here"
//        ^start                          ^end (just past "]]")
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ulno_format::embed_span {

struct EmbedSpan {
  std::string_view id;     // 64 hex digits, a slice of the text
  std::string_view label;  // may be empty
  std::size_t start = 0;   // offset of '!'
  std::size_t end = 0;     // offset just past "]]"
};

// Spans in text order, never overlapping; malformed candidates are skipped.
std::vector<EmbedSpan> extract_att_embed_spans(std::string_view text);

}  // namespace ulno_format::embed_span
