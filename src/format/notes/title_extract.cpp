// Front matter of a note: the block between an opening "---" line and the
// next line that is exactly "---", and plain text values read from it.
//
// Block grammar (LF line ends; the closing line may end the text):
//   text  := "---" LF line* "---" (LF body | end)
//   line  := any bytes except LF, then LF; a line that is exactly "---"
//            closes the block ("--- " or "---" CR does not)
// Example: "---\ntitle: 'Plan'\nfolder: Work\n---\nHello" has the block
// "title: 'Plan'\nfolder: Work\n" and the body "Hello" (offset 36).
//
// A key is found on the first line of the block that begins with its bytes;
// later lines with the same key never count, even when the first value is
// empty. This is not a YAML parser: no escapes, no comments, no block
// scalars (a value starting with '>' or '|' is no value).
//
// A note sets how many lines these loops read: they poll the process's
// cancel flag (platform/cancel.hpp) and, once it is seen raised, find
// nothing; the caller checks the flag and drops the note.
#include "format/notes/title_extract.hpp"

#include <cstdint>

#include "format/notes/long_text.hpp"
#include "platform/cancel.hpp"

namespace ulno_format::notes::title_extract {

namespace {
constexpr std::string_view kFence = "---";
constexpr std::size_t kOpenLen = 4;  // "---" LF
}  // namespace

FrontMatter scan_frontmatter(std::string_view text) {
  if (text.size() < kOpenLen || text.substr(0, 3) != kFence || text[3] != '\n') return {};
  std::size_t line = kOpenLen;
  for (std::uint64_t i = 0; line < text.size(); ++i) {
    if (ulno::platform::cancel_due(i)) return {};
    const std::size_t lf = text.find('\n', line);
    const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf;
    if (text.substr(line, line_end - line) == kFence) {
      const std::size_t body = lf == std::string_view::npos ? text.size() : lf + 1;
      return {text.substr(kOpenLen, line - kOpenLen), body};
    }
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return {};
}

std::optional<std::string_view> fm_key_value(std::string_view block, std::string_view key) {
  std::size_t line = 0;
  for (std::uint64_t i = 0; line < block.size(); ++i) {
    if (ulno::platform::cancel_due(i)) return std::nullopt;
    const std::size_t lf = block.find('\n', line);
    const std::size_t line_end = lf == std::string_view::npos ? block.size() : lf;
    const std::string_view text = block.substr(line, line_end - line);
    if (text.starts_with(key)) return text.substr(key.size());
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> fm_trimmed_value(std::string_view block, std::string_view key) {
  const auto raw = fm_key_value(block, key);
  if (!raw) return std::nullopt;
  const std::string_view value = long_text::trim_white_space(*raw);
  if (value.empty() || value.front() == '>' || value.front() == '|') return std::nullopt;
  return value;
}

std::optional<std::string_view> fm_scalar(std::string_view block, std::string_view key) {
  auto value = fm_trimmed_value(block, key);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  // Both quotes are one byte, so two characters are at least two bytes.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    v = long_text::trim_white_space(v.substr(1, v.size() - 2));
  }
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace ulno_format::notes::title_extract
