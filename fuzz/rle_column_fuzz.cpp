// Fuzzes loading run-length columns from arbitrary bytes.
//
// Input: byte 0 picks the value type (unsigned, signed, text), bytes 1-2 an
// expected item count (big-endian); the rest is the column. A load either
// fails with a PackError or gives slabs that must:
//  - hold items each, sum to the loaded count, and scan back run by run;
//  - re-encode, from their runs, to canonical bytes that load again to the
//    same item sequence and re-encode to themselves;
//  - save (slabs joined across their borders) to bytes that load again to
//    the same item sequence.
// An empty column stands for `expected` nulls; a loaded count other than
// `expected` is the InvalidLength error the column container reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tressel/columndata.hpp"
#include "tressel/copy_slab.hpp"
#include "tressel/encoder.hpp"
#include "tressel/rle.hpp"
#include "tressel/run_iter.hpp"

namespace {

using namespace tressel;

void require(bool ok) {
  if (!ok) std::abort();
}

template <class C>
std::vector<Run<typename C::Value>> runs_of(const cursor::LoadedColumn& col) {
  std::vector<Run<typename C::Value>> out;
  for (const slab::Slab& s : col.slabs) {
    require(s.len() > 0);
    run_iter::RunIter<C> it(s);
    const std::size_t first = out.size();
    std::uint64_t items = 0;
    while (auto r = it.next()) {
      items += r->count;
      out.push_back(*r);
    }
    require(items == s.len());
    // The batch scan hands out the same runs and stops at the same cursor.
    run_iter::RunIter<C> batch(s);
    std::size_t at = first;
    bool same = true;
    batch.for_each([&](const Run<typename C::Value>& r) {
      same = same && at < out.size() && out[at] == r;
      ++at;
    });
    require(same && at == out.size() && batch.cursor() == it.cursor());
  }
  return out;
}

template <class T>
std::vector<std::uint8_t> encode_runs(const std::vector<Run<T>>& runs) {
  std::vector<std::uint8_t> out;
  encoder::VecWriter<T> w(out);
  rle_state::RleState<T> state;
  for (const auto& r : runs) state.append_chunk(w, r);
  state.flush(w);
  return out;
}

// True when both run lists stand for the same items.
template <class T>
bool same_items(std::vector<Run<T>> a, std::vector<Run<T>> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].value != b[j].value) return false;
    const std::uint64_t n = a[i].count < b[j].count ? a[i].count : b[j].count;
    a[i].count -= n;
    b[j].count -= n;
    if (a[i].count == 0) ++i;
    if (b[j].count == 0) ++j;
  }
  return i == a.size() && j == b.size();
}

template <class C>
void run(std::span<const std::uint8_t> bytes, std::uint64_t expected) {
  using T = typename C::Value;
  // Through the column container: load against the expected length, save,
  // and load the saved bytes again.
  if (auto column = columndata::ColumnData<C>::load_unless_empty(bytes, expected)) {
    require(column->len() == expected && !column->slabs().is_empty());
    std::vector<std::uint8_t> saved;
    column->save_to(saved);
    auto back = columndata::ColumnData<C>::load_unless_empty(saved, expected);
    require(back.has_value());
  }
  if (bytes.empty()) {
    const slab::Slab s = C::init_empty(expected);
    require(s.len() == expected);
    return;
  }
  auto col = C::load(bytes);
  if (!col) return;
  if (col->len != expected) {
    (void)pack::PackError::invalid_length(col->len, expected).message();
  }
  const auto runs = runs_of<C>(*col);
  const auto canon = encode_runs<T>(runs);
  auto again = C::load(canon);
  require(again.has_value());
  require(again->len == col->len);
  const auto runs2 = runs_of<C>(*again);
  require(same_items<T>(runs, runs2));
  require(encode_runs<T>(runs2) == canon);

  // Saving the slabs (joined across their borders) keeps the items.
  if (!col->slabs.empty()) {
    std::vector<std::uint8_t> saved;
    encoder::save_slabs_to<C>(col->slabs, saved);
    auto reloaded = C::load(saved);
    require(reloaded.has_value());
    require(same_items<T>(runs, runs_of<C>(*reloaded)));
  }

  // Item by item over the input, capped so that huge counts stay cheap.
  run_iter::CursorIter<C> items(bytes);
  for (int i = 0; i < 4096; ++i) {
    auto item = items.next();
    if (!item) break;
    require(item->has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint64_t expected = (std::uint64_t{data[1]} << 8) | data[2];
  const std::span<const std::uint8_t> bytes(data + 3, size - 3);
  switch (data[0] % 3) {
    case 0:
      run<rle::UintCursor>(bytes, expected);
      break;
    case 1:
      run<rle::IntCursor>(bytes, expected);
      break;
    default:
      run<rle::StrCursor>(bytes, expected);
  }
  return 0;
}
