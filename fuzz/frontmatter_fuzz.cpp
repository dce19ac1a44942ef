// Fuzzes the front matter reader on arbitrary note text.
//
// Properties checked on every input:
//  - the body offset lies within the text, and is 0 without a block;
//  - a block is a slice of the text that starts after "---\n" and ends
//    before the body;
//  - a text value is non-empty and has no white space at either end;
//  - a timestamp is never before 1970 and its nanoseconds are below 10^9.
// The keys are read from the block, and also from the whole text as if it
// were a block, so that mutations reach the value parsers without first
// having to form a block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/notes/export_mtime.hpp"
#include "format/notes/title_extract.hpp"
#include "platform/unicode.hpp"

namespace {

namespace te = ulno_format::notes::title_extract;
namespace em = ulno_format::notes::export_mtime;

void require(bool ok) {
  if (!ok) std::abort();
}

void read_keys(std::string_view block) {
  for (std::string_view key : {"title:", "folder:", "trashed:", "updated:"}) {
    if (const auto value = te::fm_scalar(block, key)) {
      require(!value->empty());
      require(ulno::platform::trim_white_space(*value).size() == value->size());
    }
    if (const auto when = em::fm_rfc3339_field_in(block, key)) {
      require(when->seconds >= 0);
      require(when->nanos < 1'000'000'000);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const te::FrontMatter fm = te::scan_frontmatter(text);
  require(fm.body_offset <= text.size());
  if (fm.block) {
    require(fm.block->data() == text.data() + 4);
    require(fm.block->size() + 4 + 3 <= fm.body_offset);  // block, then the closing "---"
    require(text.substr(0, 4) == "---\n");
    read_keys(*fm.block);
  } else {
    require(fm.body_offset == 0);
  }
  read_keys(text);
  return 0;
}
