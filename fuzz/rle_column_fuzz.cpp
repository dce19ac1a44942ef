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
// A column that loads then takes a sequence of splices (inserts, deletions
// within and across slabs, replacements) checked against a vector model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/column_model.hpp"
#include "support/fuzz_require.hpp"
#include "tressel/columndata.hpp"
#include "tressel/copy_slab.hpp"
#include "tressel/encoder.hpp"
#include "tressel/rle.hpp"
#include "tressel/run_iter.hpp"

namespace {

using namespace tressel;

using ulno_test::require;
using ulno_test::require_clean;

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

// A value to insert, from the input's random numbers. Texts come from a
// fixed pool, which outlives every column.
template <class T>
std::optional<T> random_value(std::uint64_t pick) {
  static const std::string texts[] = {"", "a", "b", "\xc3\xa9t\xc3\xa9", std::string(90, 'x')};
  if (pick % 5 == 0) return std::nullopt;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    return pick % 11 == 0 ? (pick >> 8) : (pick >> 8) % 6;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return pick % 11 == 0 ? static_cast<std::int64_t>(pick)
                          : static_cast<std::int64_t>(pick % 7) - 3;
  } else {
    return std::string_view(texts[(pick >> 8) % 5]);
  }
}

// Splices chosen by the input against a vector model of the items. Texts
// of the model are copied out of the slabs first, since a splice may drop
// the slab they were read from.
template <class C>
void splices(columndata::ColumnData<C>& column, std::uint64_t seed) {
  using T = typename C::Value;
  if (column.len() > 4096) return;
  std::deque<std::string> texts;
  std::vector<std::optional<T>> model;
  auto it = column.iter();
  while (auto item = it.next()) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      if (*item) *item = texts.emplace_back(**item);
    }
    model.push_back(*item);
  }
  require(model.size() == column.len());
  std::uint64_t state = seed;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 17;
  };
  const auto value = [&] { return random_value<T>(next()); };
  require_clean(ulno_test::splice_sequence(column, model, 12, next, value));
}

template <class C>
void run(std::span<const std::uint8_t> bytes, std::uint64_t expected, std::uint64_t seed) {
  using T = typename C::Value;
  // Through the column container: load against the expected length, save,
  // load the saved bytes again, and splice.
  if (auto column = columndata::ColumnData<C>::load_unless_empty(bytes, expected)) {
    require(column->len() == expected && !column->slabs().is_empty());
    std::vector<std::uint8_t> saved;
    column->save_to(saved);
    auto back = columndata::ColumnData<C>::load_unless_empty(saved, expected);
    require(back.has_value());
    splices(*column, seed);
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
  const std::uint64_t seed = (std::uint64_t{data[0]} << 32) | size;
  switch (data[0] % 3) {
    case 0:
      run<rle::UintCursor>(bytes, expected, seed);
      break;
    case 1:
      run<rle::IntCursor>(bytes, expected, seed);
      break;
    default:
      run<rle::StrCursor>(bytes, expected, seed);
  }
  return 0;
}
