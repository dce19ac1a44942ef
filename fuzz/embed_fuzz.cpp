// Fuzzes the embed scanner and the embed rewriter on arbitrary note text.
//
// Properties checked on every input:
//  - spans are in text order, do not overlap and lie inside the text; each
//    starts with "![[att:", ends with "]]", and its id and label are slices
//    of it;
//  - the rewriter asks for a name once per span, in text order;
//  - naming no embed, the rewrite gives back the text byte for byte;
//  - with every id named one fixed name, the text before the first span
//    and after the last one is kept, and no embed grows by more than the
//    name's length over its id's ("att:" + 64 digits).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/embed_span.hpp"
#include "format/export_naming.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kName = "attachment name.png";
constexpr std::size_t kIdPart = 68;  // "att:" and the 64 digits that the name replaces

// Keeps what it is given.
class StringSink final : public ulno_format::export_naming::TextSink {
 public:
  std::string text;
  bool put(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace en = ulno_format::export_naming;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto spans = ulno_format::embed_span::extract_att_embed_spans(text);

  std::size_t prev_end = 0;
  for (const auto& s : spans) {
    require(prev_end <= s.start && s.start < s.end && s.end <= text.size());
    const std::string_view whole = text.substr(s.start, s.end - s.start);
    require(whole.starts_with("![[att:") && whole.ends_with("]]"));
    require(s.id.size() == 64 && s.id.data() == whole.data() + 7);
    require(s.label.data() >= whole.data() + 71 && s.label.size() <= whole.size() - 71 - 2);
    require(s.label.find(']') == std::string_view::npos);
    prev_end = s.end;
  }

  // Asked about every embed in text order, each id the span's.
  std::size_t asked = 0;
  StringSink same;
  require(en::rewrite_embeds(
              text,
              [&](std::string_view id) -> en::EmbedName {
                require(asked < spans.size() && id.data() == spans[asked].id.data());
                ++asked;
                return std::nullopt;
              },
              same)
              .has_value());
  require(asked == spans.size());
  require(same.text == text);

  StringSink out;
  require(en::rewrite_embeds(
              text, [](std::string_view) -> en::EmbedName { return kName; }, out)
              .has_value());
  const std::string_view rewritten = out.text;
  if (spans.empty()) {
    require(rewritten == text);
  } else {
    const std::size_t head = spans.front().start;
    const std::size_t tail = text.size() - spans.back().end;
    require(rewritten.size() >= head + tail);
    require(rewritten.substr(0, head) == text.substr(0, head));
    require(rewritten.substr(rewritten.size() - tail) == text.substr(spans.back().end));
    require(rewritten.size() + spans.size() * kIdPart <= text.size() + spans.size() * kName.size());
  }
  return 0;
}
