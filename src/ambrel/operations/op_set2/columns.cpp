// Loading the operation columns of a document chunk, and the empty columns
// of a new operation set.
#include "ambrel/operations/op_set2/columns.hpp"

#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "platform/cancel.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace ambrel::op_set2::columns {
namespace {

using types::ActorIdx;

// The upper bound of the 32-bit tests below.
constexpr std::uint64_t kMax32 = 0xffffffffu;

std::string too_large(const auto& v) {
  return "value too large : " + std::to_string(v);
}

// A test that accepts every value; used for columns whose cells need no check.
template <class T>
std::optional<std::string> no_test(const T&) {
  return std::nullopt;
}

// A column's test that also polls the cancel flag, once every
// kCancelPollEvery runs, valued or not (the load calls it without a value
// for each run): a column inflated to hundreds of MiB is read in one
// stretch, and a cancel fails its load (which then reports the cancel).
template <class Test>
class Polled {
 public:
  // Holds the test by reference, so the wrapped test must outlive this Polled.
  explicit Polled(const Test& test) : test_(test) {}
  std::optional<std::string> operator()() {
    // runs_ is passed before it is incremented, so the first call sees 0.
    if (ulno::platform::cancel_due(runs_++)) return "cancelled";
    return std::nullopt;
  }
  template <class V>
  std::optional<std::string> operator()(const V& v) const {
    return test_(v);
  }

 private:
  const Test& test_;
  std::uint64_t runs_ = 0;
};
template <class Test>
Polled<Test> polled(const Test& test) {
  return Polled<Test>(test);
}

// Checks that a loaded column has exactly the expected number of cells.
template <class C>
std::expected<void, PackError> check_len(const Column<C>& col, std::uint64_t expected) {
  if (col.len() != expected) return std::unexpected(PackError::invalid_length(col.len(), expected));
  return {};
}

}  // namespace

// Bit 3 of the spec word is masked off, so two specs that differ only in that bit share one entry
// (0x19 and 0x11 both file under 0x11). A repeat insert overwrites the stored range instead of
// adding an entry.
void ColumnMap::insert(ColumnSpec spec, Range range) {
  const std::uint32_t word = spec.word() & ~std::uint32_t{8};
  for (Entry& e : entries_) {
    if (e.word == word) {
      e.range = range;
      return;
    }
  }
  entries_.push_back(Entry{word, range});
}

// Applies the same mask as insert, so a lookup matches regardless of bit 3.
std::optional<Range> ColumnMap::find(ColumnSpec spec) const noexcept {
  const std::uint32_t word = spec.word() & ~std::uint32_t{8};
  for (const Entry& e : entries_) {
    if (e.word == word) return e.range;
  }
  return std::nullopt;
}

Indexes Indexes::make_default() {
  return Indexes{
      Column<tressel::rle::UintCursor>::init_empty(0),
      Column<BooleanCursor>::init_empty(0),
      Column<BooleanCursor>::init_empty(0),
      Column<tressel::rle::IntCursor>::init_empty(0),
      op_set::mark_index::MarkIndexColumn(),
  };
}

// Every column starts with zero cells and the indexes are empty; the column order matches the
// order used by load.
Columns Columns::make_default() {
  return Columns{
      Column<ActorCursor>::init_empty(0),
      Column<DeltaCursor>::init_empty(0),
      Column<ActorCursor>::init_empty(0),
      Column<UintCursor>::init_empty(0),
      Column<ActorCursor>::init_empty(0),
      Column<DeltaCursor>::init_empty(0),
      Column<StrCursor>::init_empty(0),
      Column<UintCursor>::init_empty(0),
      Column<ActorCursor>::init_empty(0),
      Column<DeltaCursor>::init_empty(0),
      Column<BooleanCursor>::init_empty(0),
      Column<ActionCursor>::init_empty(0),
      Column<MetaCursor>::init_empty(0),
      Column<RawCursor>::init_empty(0),
      Column<StrCursor>::init_empty(0),
      Column<BooleanCursor>::init_empty(0),
      Indexes::make_default(),
  };
}

// Loads each column, checks its cells and checks its length against the others. id_actor is loaded
// first, and its length n becomes the row count every per-row column must match.
std::expected<Columns, PackError> Columns::load(const ColumnMap& map, tressel::pack::Bytes data,
                                                std::size_t actors) {
  // An actor index must lie below the number of actors, so with 3 actors index 3 fails.
  const auto actor = [actors](const ActorIdx& a) -> std::optional<std::string> {
    if (a.v >= actors) return "Invalid Actor " + std::to_string(a.v);
    return std::nullopt;
  };
  // Only the upper bound is tested; negative deltas pass.
  const auto difference = [](const std::int64_t& d) -> std::optional<std::string> {
    if (d > static_cast<std::int64_t>(kMax32)) return too_large(d);
    return std::nullopt;
  };
  const auto u32 = [](const std::uint64_t& v) -> std::optional<std::string> {
    if (v > kMax32) return too_large(v);
    return std::nullopt;
  };
  const auto length = [](const meta::ValueMeta& m) -> std::optional<std::string> {
    if (m.length() > kMax32) return too_large(m.length());
    return std::nullopt;
  };

// Loads one column into `name`, or returns its error.
#define ULNO_LOAD(name, Cursor, spec, len, test)                       \
  auto name = load_column<Cursor>(spec, map, data, len, polled(test)); \
  if (!name) return std::unexpected(std::move(name).error());          \
  if (auto ok = check_len(*name, len); !ok) return std::unexpected(ok.error())

  auto id_actor = load_column<ActorCursor>(kIdActor, map, data, 0, polled(actor));
  if (!id_actor) return std::unexpected(std::move(id_actor).error());
  const std::uint64_t n = id_actor->len();
  ULNO_LOAD(id_counter, DeltaCursor, kIdCounter, n, difference);
  ULNO_LOAD(obj_actor, ActorCursor, kObjActor, n, actor);
  ULNO_LOAD(obj_ctr, UintCursor, kObjCtr, n, u32);
  ULNO_LOAD(key_actor, ActorCursor, kKeyActor, n, actor);
  ULNO_LOAD(key_ctr, DeltaCursor, kKeyCtr, n, difference);
  ULNO_LOAD(key_str, StrCursor, kKeyStr, n, no_test<std::string_view>);
  ULNO_LOAD(insert, BooleanCursor, kInsert, n, no_test<bool>);
  ULNO_LOAD(action, ActionCursor, kAction, n, no_test<types::Action>);
  ULNO_LOAD(mark_name, StrCursor, kMarkName, n, no_test<std::string_view>);
  ULNO_LOAD(expand, BooleanCursor, kExpand, n, no_test<bool>);
  ULNO_LOAD(succ_count, UintCursor, kSuccCount, n, u32);
  // s is the sum of all succ_count cells, the total number of successor entries. Counts 2, 0 and 3
  // give s = 5, so succ_actor and succ_ctr must each hold 5 cells.
  const std::uint64_t s = succ_count->slabs().weight().acc;
  ULNO_LOAD(succ_actor, ActorCursor, kSuccActor, s, actor);
  ULNO_LOAD(succ_ctr, DeltaCursor, kSuccCtr, s, difference);
  ULNO_LOAD(value_meta, MetaCursor, kValueMeta, n, length);
#undef ULNO_LOAD
  // b is the sum of the value lengths in the metadata, the byte count the value column must have.
  const std::uint64_t b = value_meta->slabs().weight().acc;
  tressel::pack::Bytes value_bytes;
  if (const std::optional<Range> r = map.find(kValue)) {
    ULNO_ASSERT(r->end <= data.size() && r->start <= r->end, "column range outside the data");
    value_bytes = data.subspan(static_cast<std::size_t>(r->start),
                               static_cast<std::size_t>(r->end - r->start));
  }
  // An absent value column while the metadata claims bytes is malformed:
  // InvalidLength(0, b), nothing filled in.
  auto value = Column<RawCursor>::load_unless_empty(value_bytes, b);
  if (!value) return std::unexpected(std::move(value).error());

  // Indexes are not read from the chunk; they start empty, as in make_default.
  return Columns{
      std::move(*id_actor),   std::move(*id_counter),  std::move(*obj_actor),
      std::move(*obj_ctr),    std::move(*key_actor),   std::move(*key_ctr),
      std::move(*key_str),    std::move(*succ_count),  std::move(*succ_actor),
      std::move(*succ_ctr),   std::move(*insert),      std::move(*action),
      std::move(*value_meta), std::move(*value),       std::move(*mark_name),
      std::move(*expand),     Indexes::make_default(),
  };
}

}  // namespace ambrel::op_set2::columns
