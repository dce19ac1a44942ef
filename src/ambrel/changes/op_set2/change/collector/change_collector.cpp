// The change collector: set-up, routing and the walk over the rows.
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "ambrel/operations/op_set2/op_set/load_walk.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/checked.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::collector {

static_assert(sizeof(ChangeBuilder) == 24, "one builder per change: keep it small");

namespace {

// Changes of at most this many ops keep them in slots (a slot per op is
// then smaller than a progressive encoder); larger ones encode as the ops
// arrive.
constexpr std::uint64_t kMaxSlots = 17;

// What a progressive encoder takes when it is made, beyond its encoded
// columns: its fourteen column buffers and states, and its own record. It
// is made only when its change's first op arrives, but priced at set-up.
constexpr std::uint64_t kProgressiveBytes = sizeof(ProgressiveEncoder) + 1024;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_add(a, b).value_or(UINT64_MAX);
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_mul(a, b).value_or(UINT64_MAX);
}

// The op count of a record: max op - start op + 1, in wrapping arithmetic.
std::uint64_t op_count(const BuildChangeMetadata& r) {
  return r.max_op - r.start_op + 1;
}

}  // namespace

namespace {

// The checks of every record against its author's earlier changes and
// against the records before it, in record order; the first failing record
// ends them. Per author, the last seq and max op seen.
class RecordChecks {
 public:
  RecordChecks(std::size_t actors, std::size_t records, ChangeCollector::Checked& out)
      : last_seq_(actors, 0), last_max_op_(actors, 0), out_(out) {
    out.valid = 0;
    out.invalid.reset();
    out.authors.assign(actors, 0);
    out.depended.assign(records, 0);
  }

  void add(const BuildChangeMetadata& r, std::size_t i) {
    ChangeCollector::Checked& out = out_;
    if (out.invalid) return;
    if (r.actor >= last_seq_.size()) {
      out.invalid = Error::missing_actor();
      return;
    }
    const auto author = static_cast<std::size_t>(r.actor);
    if (r.seq != last_seq_[author] + 1) {
      out.invalid = Error::changes_out_of_order();
      return;
    }
    last_seq_[author] = r.seq;
    out.authors[author] = 1;
    // One actor's changes number their ops apart: each starts past the
    // previous change's last op (a change without ops starts right after
    // it and keeps its max op).
    if (r.start_op == 0 || r.max_op < last_max_op_[author] || r.start_op <= last_max_op_[author]) {
      out.invalid = Error::incorrect_max_op();
      return;
    }
    last_max_op_[author] = r.max_op;
    // A dependency names an earlier change, whose hash is written first.
    for (const std::size_t d : r.deps) {
      if (d >= i) {
        out.invalid = Error::changes_out_of_order();
        return;
      }
    }
    for (const std::size_t d : r.deps) out.depended[d] = 1;
    out.valid = i + 1;
  }

 private:
  std::vector<std::uint64_t> last_seq_;
  std::vector<std::uint64_t> last_max_op_;
  ChangeCollector::Checked& out_;
};

}  // namespace

// What a collector over some records holds at least: the records, one
// builder each (twice over while they are sorted), a slot's reference per
// op of each small change, an encoder per large one. A change's op count
// comes from stored numbers, so it is trusted for nothing but the choice
// between the two; set-up refuses records that could never fit a note's
// ceiling at these prices.
struct ChangeCollector::Price {
  bool kept = true;  // the records are kept (else a builder position each)
  std::uint64_t records = 0;
  std::uint64_t slots = 0;
  std::uint64_t large = 0;

  void add(std::uint64_t ops) {
    ++records;
    if (ops <= kMaxSlots) {
      slots += ops;
    } else {
      ++large;
    }
  }
  bool fits() const {
    const std::uint64_t record = kept ? sizeof(BuildChangeMetadata) : sizeof(std::uint32_t);
    std::uint64_t price = mul_sat(records, record + 2 * sizeof(ChangeBuilder));
    price = add_sat(price, mul_sat(slots, Slots::kRefBytes));
    price = add_sat(price, mul_sat(large, kProgressiveBytes));
    return price <= storage::load_budget::kNoteCeilingBytes;
  }
};

// Set-up, one record after the other as each is at hand: the record
// checked against those before it and priced, and its builder made.
// Builders go by (author, seq), ties (malformed records) by record, so
// that the order never depends on the sort. One actor's history is often
// the whole document, already in order, so each record's builder is first
// taken to be its own position. Otherwise, while every record passes its
// checks, each author's records come in seq order (each seq is the one
// before + 1), and the order is every author's records in turn, in record
// order: no comparison sort. Past the first record that fails them, the
// records' authors and seqs are kept aside for a sort of every record by
// (author, seq, record).
class ChangeCollector::SetUp {
 public:
  explicit SetUp(ChangeCollector& c, std::size_t records)
      : c_(c), checks_(c.mapper_.actors().size(), records, c.checked_) {
    price_.kept = !c.source_;
  }

  // Takes record i, the one after those taken. An allocation failure
  // throws std::bad_alloc.
  void take(BuildChangeMetadata& r, std::size_t i) {
    checks_.add(r, i);
    const std::uint64_t n = op_count(r);
    price_.add(n);
    ChangeBuilder& b = c_.builders_.emplace_back();
    b.start_op = r.start_op;
    b.author =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(r.actor, ChangeBuilder::kMaxAuthor));
    b.op_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, ChangeBuilder::kMaxOpCount));
    if (n <= kMaxSlots) {
      b.store = ChangeBuilder::Store::Slots;
      // Past 2^32 slots the price fails before any slot is made, and the
      // collector is dropped.
      b.slot_begin = static_cast<std::uint32_t>(next_slot_);
      next_slot_ += static_cast<std::size_t>(n);
    } else {
      b.store = ChangeBuilder::Store::Progressive;
      b.encoder = static_cast<std::uint32_t>(next_encoder_++);
    }
    r.builder = i;
    const Key key{r.actor, r.seq, i};
    if (i > 0 && sorted_ && key < last_) sorted_ = false;
    last_ = key;
    if (c_.checked_.invalid) late_.push_back(key);
  }

  // The slots, priced first against the budget, and the builders sorted.
  std::expected<void, OutOfMemory> finish() {
    // The records and builders are within the change graph's own budget
    // (or the caller's records); the slots come from stored op counts, so
    // nothing is kept for them before they are priced.
    if (!price_.fits()) return std::unexpected(OutOfMemory{});
    try {
      c_.slots_.resize(static_cast<std::size_t>(price_.slots));
      c_.encoders_.resize(next_encoder_);
      if (!sorted_) sort();
    } catch (const std::bad_alloc&) {
      return std::unexpected(OutOfMemory{});
    }
    return {};
  }

 private:
  // A record's place in the builders' order.
  struct Key {
    std::uint64_t author = 0;
    std::uint64_t seq = 0;
    std::size_t record = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // The builders moved to their sorted positions. The price let at most
  // 2^32 records through.
  void sort() {
    std::vector<ChangeBuilder>& builders = c_.builders_;
    const std::size_t n = builders.size();
    std::vector<std::uint32_t> to(n);  // per record: its builder's position
    if (c_.checked_.valid == n) {
      by_author(to);
    } else {
      by_key(to);
    }
    std::vector<ChangeBuilder> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[to[i]] = std::move(builders[i]);
    builders = std::move(sorted);
    if (c_.source_) {
      c_.builder_of_ = std::move(to);
    } else {
      for (std::size_t i = 0; i < n; ++i) c_.records_[i].builder = to[i];
    }
  }

  // Every record passed its checks, so every author is in the table: each
  // author's first position, then its records in record order.
  void by_author(std::vector<std::uint32_t>& to) const {
    const std::vector<ChangeBuilder>& builders = c_.builders_;
    std::vector<std::uint32_t> next(c_.mapper_.actors().size() + 1, 0);
    for (const ChangeBuilder& b : builders) ++next[b.author + 1];
    for (std::size_t a = 1; a < next.size(); ++a) next[a] += next[a - 1];
    for (std::size_t i = 0; i < builders.size(); ++i) to[i] = next[builders[i].author]++;
  }

  // Some record failed them: the records before it had seqs 1, 2, ... per
  // author, those from it on are kept aside.
  void by_key(std::vector<std::uint32_t>& to) const {
    const std::vector<ChangeBuilder>& builders = c_.builders_;
    const std::size_t valid = c_.checked_.valid;
    std::vector<Key> keys(builders.size());
    std::vector<std::uint64_t> seqs(c_.mapper_.actors().size(), 0);
    for (std::size_t i = 0; i < valid; ++i) {
      const std::uint32_t a = builders[i].author;
      keys[i] = Key{a, ++seqs[a], i};
    }
    std::copy(late_.begin(), late_.end(), keys.begin() + static_cast<std::ptrdiff_t>(valid));
    std::sort(keys.begin(), keys.end());
    for (std::size_t j = 0; j < keys.size(); ++j)
      to[keys[j].record] = static_cast<std::uint32_t>(j);
  }

  ChangeCollector& c_;
  RecordChecks checks_;
  Price price_;
  std::size_t next_slot_ = 0;
  std::size_t next_encoder_ = 0;
  bool sorted_ = true;
  Key last_;
  std::vector<Key> late_;  // the records from the first that failed its checks on
};

namespace {

// The records of the document road: the change graph's, node by node.
class GraphRecords final : public RecordSource {
 public:
  explicit GraphRecords(const change_graph::ChangeGraphCols& graph) : graph_(graph) {}
  std::size_t len_hint() const noexcept override { return graph_.len(); }
  void rewind() override { it_.emplace(graph_.iter()); }
  bool next_into(BuildChangeMetadata& out) override { return it_->next_into(out); }

 private:
  const change_graph::ChangeGraphCols& graph_;
  std::optional<change_graph::ChangeIter> it_;
};

}  // namespace

std::expected<void, OutOfMemory> ChangeCollector::set_up_from_source() {
  // The source's records were priced against the same budget.
  try {
    builders_.reserve(source_->len_hint());
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory{});
  }
  // Each record is taken while at hand, and read again when it is written.
  // A cancel ends the taking early: the collector then holds the records
  // taken so far, whole and consistent, and its collect or unbundle sees the
  // cancel before it writes anything.
  SetUp up(*this, source_->len_hint());
  source_->rewind();
  BuildChangeMetadata r;
  try {
    for (;; ++len_) {
      if (ulno::platform::cancel_due(len_)) break;
      r = BuildChangeMetadata{};
      if (!source_->next_into(r)) break;
      up.take(r, len_);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory{});
  }
  return up.finish();
}

std::expected<ChangeCollector, OutOfMemory> ChangeCollector::try_new(
    const change_graph::ChangeGraphCols& graph, const op_set::OpSet& set) {
  return try_from_source(std::make_unique<GraphRecords>(graph), set.actors());
}

std::expected<ChangeCollector, OutOfMemory> ChangeCollector::try_from_source(
    std::unique_ptr<RecordSource> records, std::span<const ActorId> actors) {
  ChangeCollector c(actors, {});
  c.source_ = std::move(records);
  if (auto done = c.set_up_from_source(); !done) return std::unexpected(done.error());
  return c;
}

std::expected<ChangeCollector, OutOfMemory> ChangeCollector::try_from_change_meta(
    std::vector<BuildChangeMetadata> records, std::span<const ActorId> actors) {
  ChangeCollector c(actors, std::move(records));
  try {
    c.builders_.reserve(c.records_.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory{});
  }
  SetUp up(c, c.records_.size());
  try {
    for (std::size_t i = 0; i < c.records_.size(); ++i) up.take(c.records_[i], i);
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory{});
  }
  if (auto done = up.finish(); !done) return std::unexpected(done.error());
  return c;
}

ChangeBuilder* ChangeCollector::route(types::OpId id, std::size_t& hint) {
  const std::uint64_t a = id.actor();
  const std::uint64_t ctr = id.counter();
  const std::size_t size = builders_.size();
  if (size == 0) {
    ++discarded_;
    return nullptr;
  }
  // The last builder at or before (a, ctr) in (author, start op) order.
  // An op mostly lies near the one before it, so the search gallops from
  // the builder the last op went to, forward or back, before it halves.
  const auto at_or_before = [this, a, ctr](std::size_t i) {
    const ChangeBuilder& m = builders_[i];
    return m.author < a || (m.author == a && m.start_op <= ctr);
  };
  std::size_t lo = 0;  // at_or_before(lo), or lo == 0
  std::size_t hi = size;
  std::size_t step = 1;
  if (hint >= size) {
    // The whole list.
  } else if (at_or_before(hint)) {
    lo = hint;
    while (lo + step < size && at_or_before(lo + step)) {
      lo += step;
      step *= 2;
    }
    hi = std::min(size, lo + step);
  } else {
    hi = hint;
    while (hi > step && !at_or_before(hi - step)) {
      hi -= step;
      step *= 2;
    }
    lo = hi > step ? hi - step : 0;
  }
  // The last of [lo, hi) at or before, with lo's own answer standing in
  // when none after it is.
  std::size_t base = lo;
  std::size_t n = hi - lo;
  while (n > 1) {
    const std::size_t half = n / 2;
    if (at_or_before(base + half)) base += half;
    n -= half;
  }
  hint = base;
  ChangeBuilder& b = builders_[base];
  if (b.author != a || b.start_op > ctr || ctr - b.start_op >= b.op_count) {
    ++discarded_;
    return nullptr;
  }
  return &b;
}

std::size_t ChangeCollector::record_of(std::size_t builder) {
  if (record_of_.empty()) {
    const bool streamed = static_cast<bool>(source_);
    if (streamed && builder_of_.empty()) return builder;
    record_of_.resize(len_);
    for (std::size_t i = 0; i < len_; ++i)
      record_of_[streamed ? builder_of_[i] : records_[i].builder] = static_cast<std::uint32_t>(i);
  }
  return record_of_[builder];
}

void ChangeCollector::add(op::OpBuilder&& op) {
  if (ChangeBuilder* b = route(op.id, op_hint_)) b->add(std::move(op), slots_, encoders_);
}

void ChangeCollector::row(op::Op& op, bool new_group) {
  if (new_group) {
    flush_deletes();
    in_group_ = true;
    group_obj_ = op.obj;
    group_key_ = op.insert ? types::KeyRef{types::KeyRef::Seq{types::ElemId{op.id}}} : op.key;
  }
  if (op.action == types::Action::Increment &&
      !std::holds_alternative<types::ScalarValue::Int>(op.value.v) &&
      !std::holds_alternative<types::ScalarValue::Uint>(op.value.v)) {
    non_numeric_inc_ = true;
  }
  if (!op.obj.is_root()) named_[op.obj.id.actor()] = 1;
  if (const auto* s = std::get_if<types::KeyRef::Seq>(&op.key.v); s && !s->elem.is_head())
    named_[s->elem.id.actor()] = 1;
  op::PredList preds;
  pending_.take(op.id, preds);
  ChangeBuilder* to = route(op.id, row_hint_);
  if (to == nullptr) return;
  // A small change's slot takes the row's fields where they stand.
  if (to->store == ChangeBuilder::Store::Slots) {
    if (!slots_.put(to->slot_of(op.id.counter()), op, preds)) to->duplicate = true;
    return;
  }
  to->add_row(op, preds, slots_, encoders_);
}

void ChangeCollector::flush_deletes() {
  if (!in_group_) return;
  in_group_ = false;
  pending_.drain([this](types::OpId id, const op::PredList& preds) {
    ChangeBuilder* to = route(id, op_hint_);
    if (to == nullptr) return;
    // A small change's slot takes the delete's fields where they stand.
    if (to->store == ChangeBuilder::Store::Slots) {
      if (!slots_.put_delete(to->slot_of(id.counter()), group_obj_, group_key_, preds))
        to->duplicate = true;
      return;
    }
    to->add(op::OpBuilder{.id = id,
                          .obj = group_obj_,
                          .key = group_key_,
                          .insert = false,
                          .action = types::Action::Delete,
                          .value = {},
                          .mark_name = std::nullopt,
                          .expand = false,
                          .pred = preds},
            slots_, encoders_);
  });
}

std::expected<void, ReadOpError> ChangeCollector::process_ops(const op_set::OpSet& set) {
  return op_set::load_walk::walk(set, *this);
}

std::expected<void, ReadOpError> IndexedChangeCollector::process_ops(const op_set::OpSet& set) {
  op_set::IndexFeed feed{builder_};
  return op_set::load_walk::walk(set, feed, *collector_);
}

}  // namespace ambrel::op_set2::change::collector
