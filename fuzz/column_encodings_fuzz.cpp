// Fuzzes delta, boolean and raw columns loaded from arbitrary bytes,
// against a model decoded independently of the column code.
//
// Input: byte 0 picks the encoding (delta, boolean, raw), bytes 1-2 give an
// expected item count (big-endian), byte 3 seeds the queries; the rest is
// the column. The model is the items the bytes stand for (exact 128-bit
// running values for delta, run lengths for boolean, the bytes for raw),
// or the decode error. Then:
//  - the column loads exactly when the model decodes, with the model's item
//    count, and against the expected count only when it matches;
//  - no slab of a column with items is empty, and the slabs sum to its len;
//  - scanning item by item and run by run, skipping, the weight queries,
//    the value search (delta) and the value reader (raw) agree with the
//    model;
//  - the saved column loads again to the same items;
//  - a sequence of splices chosen by the input (inserts, deletions within
//    and across slabs, replacements) leaves the column equal to a vector
//    model edited alike, slab by slab (support/column_model.hpp).
// Item-level checks are skipped for columns of more than kMaxItems items,
// and delta item values are compared only while every running value stays
// well inside 64 bits (the reader saturates where the writer wraps).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/column_model.hpp"
#include "support/fuzz_require.hpp"
#include "tressel/boolean.hpp"
#include "tressel/column_query.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/raw.hpp"
#include "tressel/rle.hpp"

namespace {

using namespace tressel;
using Bytes = std::span<const std::uint8_t>;
__extension__ typedef __int128 Wide;

constexpr std::uint64_t kMaxItems = 1 << 14;

using ulno_test::require;
using ulno_test::require_clean;

// A tiny generator for query positions, seeded by the input.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 17;
  }
};

// The items a column's bytes stand for; absent model when they do not
// decode. `items` is filled only while the count stays within kMaxItems.
template <class T>
struct Model {
  bool ok = true;
  std::uint64_t count = 0;
  bool overflow = false;  // the count passed 2^64 (the load must fail)
  bool small = true;
  std::vector<std::optional<T>> items;

  void add(std::uint64_t n, const std::optional<T>& v) {
    if (__builtin_add_overflow(count, n, &count)) overflow = true;
    if (!small || overflow || count > kMaxItems) {
      small = false;
      items.clear();
      return;
    }
    items.insert(items.end(), n, v);
  }
};

// Every slab of a column with items holds items; their lens sum to len.
template <class C>
void check_slabs(const columndata::ColumnData<C>& col) {
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < col.slabs().len(); ++k) {
    const slab::Slab& s = *col.slabs().get(k);
    if (col.len() > 0) require(s.len() > 0);
    sum += s.len();
  }
  require(sum == col.len());
  require(col.slabs().check() == col.slabs().len());
}

template <class C>
std::vector<std::optional<typename C::Value>> items_of(const columndata::ColumnData<C>& col) {
  std::vector<std::optional<typename C::Value>> out;
  auto it = col.iter();
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

template <class C>
std::uint64_t run_total(const columndata::ColumnData<C>& col) {
  std::uint64_t n = 0;
  auto it = col.iter();
  while (auto r = it.next_run()) n += r->count;
  return n;
}

// Loads bytes as a column, checked against the model's count and the
// expected count. Returns the column when it loaded.
template <class C, class T>
std::optional<columndata::ColumnData<C>> load_checked(Bytes bytes, std::uint64_t expected,
                                                      const Model<T>& model) {
  auto plain = columndata::ColumnData<C>::load_with(bytes);
  require(plain.has_value() == (model.ok && !model.overflow));
  auto against = columndata::ColumnData<C>::load_unless_empty(bytes, expected);
  if (!plain) {
    require(!against.has_value() || bytes.empty());
    return std::nullopt;
  }
  require(plain->len() == model.count);
  if (!bytes.empty()) require(against.has_value() == (model.count == expected));
  if (against) {
    require(against->len() == expected);
    check_slabs(*against);
  }
  check_slabs(*plain);
  require(run_total(*plain) == plain->len());
  return std::move(*plain);
}

template <class C>
void check_skips(const columndata::ColumnData<C>& col,
                 const std::vector<std::optional<typename C::Value>>& items, Rng& rng) {
  auto it = col.iter();
  std::uint64_t pos = 0;
  while (pos < items.size()) {
    const std::uint64_t n = rng.next() % 90;
    auto item = it.nth(n);
    pos += n;
    if (pos >= items.size()) {
      require(!item);
      break;
    }
    require(item && *item == items[pos]);
    pos += 1;
  }
}

void fuzz_delta(Bytes bytes, std::uint64_t expected, Rng& rng) {
  // Model: the differences read with the run-length reader, summed exactly.
  Model<std::int64_t> model;
  rle::IntCursor c;
  Wide running = 0;
  bool inside = true;  // every running value within +-2^61
  constexpr Wide kBound = Wide{1} << 61;
  for (;;) {
    auto r = c.try_next(bytes);
    if (!r) {
      model.ok = false;
      break;
    }
    if (!*r) break;
    const Run<std::int64_t>& run = **r;
    if (!run.value) {
      model.add(run.count, std::nullopt);
      continue;
    }
    const Wide d = *run.value;
    const Wide last = running + d * static_cast<Wide>(run.count);
    if (last > kBound || last < -kBound || running + d > kBound || running + d < -kBound)
      inside = false;
    const std::uint64_t before = model.count;
    model.add(run.count, std::nullopt);
    if (!inside) {
      model.small = false;
      model.items.clear();
    }
    if (model.small) {
      for (std::uint64_t i = 0; i < run.count; ++i)
        model.items[before + i] = static_cast<std::int64_t>(running + d * static_cast<Wide>(i + 1));
    }
    if (inside) running = last;
  }
  if (!inside) {
    model.small = false;
    model.items.clear();
  }

  auto col = load_checked<delta::DeltaCursor>(bytes, expected, model);
  if (!col) return;
  std::vector<std::uint8_t> saved;
  col->save_to(saved);
  auto back = columndata::ColumnData<delta::DeltaCursor>::load_with(saved);
  require(back && back->len() == col->len());
  if (!model.small) return;

  require(items_of(*col) == model.items);
  require(items_of(*back) == model.items);
  check_skips(*col, model.items, rng);
  // Value search, slab by slab, against the items.
  std::uint64_t at = 0;
  const aggregate::Agg target =
      model.items.empty() || rng.next() % 4 == 0
          ? 0
          : static_cast<aggregate::Agg>(model.items[rng.next() % model.items.size()].value_or(0));
  for (std::size_t k = 0; k < col->slabs().len(); ++k) {
    const slab::Slab& s = *col->slabs().get(k);
    delta::RunIterContaining1 it(s, at, target);
    std::uint64_t p = at;
    while (auto got = it.next()) {
      for (; p < *got; ++p) {
        const auto& v = model.items[p];
        require(target == 0 ? v.has_value() : (!v || *v != static_cast<std::int64_t>(target)));
      }
      const auto& v = model.items[*got];
      require(target == 0 ? !v : (v && *v == static_cast<std::int64_t>(target)));
      p = *got + 1;
    }
    for (; p < at + s.len(); ++p) {
      const auto& v = model.items[p];
      require(target == 0 ? v.has_value() : (!v || *v != static_cast<std::int64_t>(target)));
    }
    at += s.len();
  }
  // Splices, against the model; values stay where no difference overflows.
  auto items = model.items;
  const std::string fault = ulno_test::splice_sequence(
      *col, items, 12, [&] { return rng.next(); },
      [&]() -> std::optional<std::int64_t> {
        const std::uint64_t pick = rng.next();
        if (pick % 5 == 0) return std::nullopt;
        if (pick % 7 == 0) return (pick & 8) ? std::int64_t{1} << 40 : 4294967295;
        return static_cast<std::int64_t>(pick % 2000) - 1000;
      });
  require_clean(fault);
}

void fuzz_boolean(Bytes bytes, std::uint64_t expected, Rng& rng) {
  Model<bool> model;
  std::size_t off = 0;
  bool value = false;
  while (off < bytes.size()) {
    auto n = pack::read_uleb(bytes.subspan(off));
    if (!n) {
      model.ok = false;
      break;
    }
    model.add(n->value, value);
    value = !value;
    off += n->len;
  }
  auto col = load_checked<boolean::BooleanCursor>(bytes, expected, model);
  if (!col) return;
  std::vector<std::uint8_t> saved;
  col->save_to(saved);
  auto back = columndata::ColumnData<boolean::BooleanCursor>::load_with(saved);
  require(back && back->len() == col->len());
  if (!model.small) return;

  require(items_of(*col) == model.items);
  require(items_of(*back) == model.items);
  check_skips(*col, model.items, rng);
  const std::uint64_t len = model.items.size();
  for (int q = 0; q < 8; ++q) {
    const std::uint64_t p = rng.next() % (len + 1);
    std::uint64_t n = rng.next() % 20;
    auto it = col->iter();
    it.advance_to(p);
    const std::uint64_t moved = it.advance_acc_by(n);
    std::uint64_t want = p;
    for (; want < len; ++want) {
      if (*model.items[want]) {
        if (n == 0) break;
        --n;
      }
    }
    require(p + moved == want);

    std::uint64_t i1 = rng.next() % (len + 1), i2 = rng.next() % (len + 1);
    if (i1 > i2) std::swap(i1, i2);
    std::uint64_t trues = 0;
    for (std::uint64_t i = i1; i < i2; ++i) trues += *model.items[i];
    const auto d = column_query::get_acc_delta(*col, i1, i2);
    require(d.acc == trues);
    require(d.item == (i2 < len ? model.items[i2] : std::nullopt));
  }
  // Splices, against the model.
  auto items = model.items;
  const std::string fault = ulno_test::splice_sequence(
      *col, items, 12, [&] { return rng.next(); },
      [&]() -> std::optional<bool> { return rng.next() % 3 == 0; });
  require_clean(fault);
}

void fuzz_raw(Bytes bytes, std::uint64_t expected, Rng& rng) {
  using Col = columndata::ColumnData<raw::RawCursor>;
  auto col = Col::load_unless_empty(bytes, expected);
  require(col.has_value() == (bytes.size() == expected));
  auto plain = Col::load_with(bytes);
  require(plain && plain->len() == bytes.size() && plain->slabs().len() == 1);

  // Values with lengths from the input, then rebuilt through the encoder
  // (slabs cut between values) and read back.
  std::vector<std::optional<raw::ByteString>> values;
  std::vector<std::uint64_t> starts;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min<std::size_t>(rng.next() % 6000, bytes.size() - at);
    starts.push_back(at);
    values.push_back(rng.next() % 7 == 0 && n == 0
                         ? std::nullopt
                         : std::optional<raw::ByteString>(raw::ByteString{bytes.subspan(at, n)}));
    at += n;
  }
  const Col built = Col::from_iter(values);
  require(built.len() == bytes.size());
  check_slabs(built);
  for (const Col* c : {static_cast<const Col*>(&*plain), &built}) {
    raw::RawValueReader r(c->slabs());
    for (const auto& v : values) {
      const Bytes want = v ? v->bytes : Bytes();
      auto got = r.read(want.size());
      if (c == &built) require(got.has_value());
      if (got) require(std::ranges::equal(*got, want));
    }
    std::vector<std::uint8_t> saved;
    c->save_to(saved);
    require(std::ranges::equal(saved, bytes));
  }
  // Jumps anywhere, reads of any length: a value or a clean error.
  raw::RawValueReader r(built.slabs());
  for (int q = 0; q < 8; ++q) {
    const std::uint64_t p = rng.next() % (bytes.size() + 3);
    const std::size_t n = q == 7 ? SIZE_MAX : rng.next() % 64;
    r.jump_to(p);
    auto got = r.read(n);
    if (!got || n == 0) continue;
    require(got->size() == n && p < bytes.size() && n <= bytes.size() - p);
    require(std::ranges::equal(*got, bytes.subspan(p, n)));
  }
  // Splices of the loaded column, with values cut from the input, against
  // the bytes.
  if (!col) return;
  std::vector<std::uint8_t> model(bytes.begin(), bytes.end());
  for (int step = 0; step < 12; ++step) {
    const std::size_t len = model.size();
    const std::size_t index = rng.next() % (len + 1);
    const std::size_t del = rng.next() % 2 == 0 ? 0 : rng.next() % (len - index + 1);
    std::vector<std::optional<raw::ByteString>> inserted;
    std::vector<std::uint8_t> added;
    for (std::uint64_t k = rng.next() % 4; k > 0; --k) {
      const std::size_t from = bytes.empty() ? 0 : rng.next() % bytes.size();
      const std::size_t n = std::min<std::size_t>(rng.next() % 5000, bytes.size() - from);
      inserted.push_back(raw::ByteString{bytes.subspan(from, n)});
      added.insert(added.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
    }
    col->splice(index, del, inserted);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(index),
                model.begin() + static_cast<std::ptrdiff_t>(index + del));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(index), added.begin(), added.end());
    require_clean(ulno_test::raw_column_fault(*col, model));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t expected = (std::uint64_t{data[1]} << 8) | data[2];
  Rng rng{data[3] + 1u};
  const Bytes bytes(data + 4, size - 4);
  switch (data[0] % 3) {
    case 0:
      fuzz_delta(bytes, expected, rng);
      break;
    case 1:
      fuzz_boolean(bytes, expected, rng);
      break;
    default:
      fuzz_raw(bytes, expected, rng);
  }
  return 0;
}
