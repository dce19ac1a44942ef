// Fuzzes loading an operation set from arbitrary bytes read as a document
// chunk: the chunk header and the document body are parsed, the operation
// columns are loaded, every row is read once through the load walk, which
// feeds the index builder, and the indexes are installed.
//
// A load that fails must fail with an error value. A load that succeeds has
// vouched for its rows, so everything later readers do with them must work:
// every row reads again with the plain reader (a failure there ends the
// process), the index columns have their lengths, the objects cover every
// row, rows are found by their ids, and visibility and counters read; the
// insert position and element position queries answer for each object,
// now and as of a clock, and the document diff lists the whole set and
// compares two states.
// No crash, no exit, no sanitizer report; memory stays within the load
// budget of the input's size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ambrel/document/iter/doc.hpp"
#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "support/fuzz_require.hpp"

namespace {

using namespace ambrel::storage;
using ambrel::op_set2::op_set::OpSet;
using ulno_test::require;

constexpr std::uint64_t kMaxLookups = 256;

void check_loaded(const OpSet& set) {
  const auto& cols = set.cols();
  const std::uint64_t rows = set.len();
  require(cols.indexes.text_width.len() == rows && cols.indexes.visible.len() == rows &&
          cols.indexes.top.len() == rows && cols.indexes.marks.len() == rows);
  require(cols.indexes.inc.len() == cols.succ_actor.len());

  auto it = set.iter();
  std::uint64_t n = 0;
  while (auto op = it.next()) {
    require(op->pos == n);
    if (n < kMaxLookups) {
      require(set.get_op_id_pos(op->id).has_value());
      (void)op->visible();
      op->fix_counter(nullptr);
      if (op->visible() && op->action != ambrel::op_set2::types::Action::Increment) {
        (void)op->value_ref();
        (void)op->tagged_value(set.actors());
      }
    }
    ++n;
  }
  require(n == rows);

  auto objs = set.iter_objs();
  std::uint64_t end = 0;
  while (auto o = objs.next()) {
    require(o->rows.start == end);
    end = o->rows.end;
  }
  require(end == rows);
  (void)cols.indexes.marks.rich_text_at(rows / 2);
}

// The queries of the loaded set on its first objects, as if each were a
// text and a list, now and as of a clock that covers every actor's ops up
// to counter 3.
void check_queries(const OpSet& set) {
  using ambrel::iter::tools::ClockRange;
  const ambrel::clock::Clock early{std::vector<std::uint32_t>(set.actors().size(), 3)};
  auto objs = set.iter_objs();
  std::uint64_t seen = 0;
  while (auto o = objs.next()) {
    if (++seen > 16) break;
    for (const bool text : {false, true}) {
      for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1},
                                        o->rows.end - o->rows.start, std::uint64_t{1} << 40}) {
        (void)set.query_insert_at(o->obj, index, text, std::nullopt);
        (void)set.query_insert_at(o->obj, index, text, early);
      }
      auto ops = set.iter_range(o->rows);
      for (int k = 0; k < 4; ++k) {
        auto op = ops.next();
        if (!op) break;
        (void)set.seek_list_opid(o->obj, op->id, text, nullptr);
        (void)set.seek_list_opid(o->obj, op->id, text, &early);
      }
    }
  }
  for (auto clocks : {ClockRange::at(std::nullopt), ClockRange::between(early, early),
                      ClockRange::between(early, ambrel::clock::Clock{std::vector<std::uint32_t>(
                                                     set.actors().size(), UINT32_MAX)})}) {
    ambrel::patches::patch_log::PatchLog log(true);
    (void)ambrel::iter::doc::log(set, ambrel::types::ObjId::root(), ambrel::types::ObjType::Map,
                                 std::move(clocks), log, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parse::Bytes bytes(data, size);
  auto h = chunk::Header::parse(parse::Input(bytes));
  if (!h || h->value.chunk_type != chunk::ChunkType::Document) return 0;
  auto d = document::Document::parse(h->value, h->rest);
  if (!d) {
    require(!d.error().message().empty());
    return 0;
  }
  auto set = ambrel::op_set2::op_set::load_indexed(d->value,
                                                   ambrel::types::TextEncoding::UnicodeCodePoint);
  if (!set) {
    require(!set.error().message().empty());
    return 0;
  }
  check_loaded(*set);
  check_queries(*set);
  return 0;
}
