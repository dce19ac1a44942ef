// Fuzzes the preference-list JSON reader and the three list readers built on
// it. The first input byte picks the target (counted from the digit '0', so
// the seeds start with a readable digit), the rest is the text:
//
//   (byte - '0') % 5   0 parser, saved-view dialect   1 parser, paired-extension dialect
//                      2 saved views   3 colour groups   4 paired extensions
//
// Any bytes must give a value or an error, within the input's bounds and
// without deep recursion. Checked besides: a value leaves every container
// closed and ends inside the text, and the text cut just after the value
// parses to the same end (the reader never depends on bytes past a value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/color_group.hpp"
#include "protocol/json_parser.hpp"
#include "protocol/paired_extension.hpp"
#include "protocol/saved_view.hpp"

namespace {

using ulno_protocol::json::Bytes;

template <class Dialect>
void fuzz_parser(Bytes text) {
  ulno_protocol::json::BasicJsonParser<Dialect> parser(text);
  if (!parser.parse_value()) return;
  const std::size_t end = parser.position();
  if (end > text.size() || parser.depth() != 0) std::abort();
  ulno_protocol::json::BasicJsonParser<Dialect> again(text.first(end));
  if (!again.parse_value() || again.position() != end) std::abort();
}

template <class Result>
void check_consumed(const Result& r, Bytes text) {
  if (r && r->consumed > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes text(data + 1, size - 1);
  switch (static_cast<std::uint8_t>(data[0] - '0') % 5) {
    case 0:
      fuzz_parser<ulno_protocol::json::SavedViewDialect>(text);
      break;
    case 1:
      fuzz_parser<ulno_protocol::json::PairedExtDialect>(text);
      break;
    case 2:
      check_consumed(ulno_protocol::saved_view::parse_saved_views_array(text), text);
      break;
    case 3:
      check_consumed(ulno_protocol::color_group::parse_color_groups_array(text), text);
      break;
    default:
      check_consumed(ulno_protocol::paired_extension::parse_paired_extensions_array(text), text);
      break;
  }
  return 0;
}
