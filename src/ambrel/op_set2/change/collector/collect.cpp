// Finishing the change collector: every change's op columns encoded, its
// chunk written and hashed, the heads derived.
//
// Change chunk as written (storage/change.hpp has the layout):
//   header  85 6F 4A 83, the first 4 bytes of the hash, 01, uleb(body length)
//   body    uleb(#deps) hash*  uleb(#author) author  uleb(seq)  uleb(start op)
//           sleb(time)  uleb(#message) message  uleb(#others) (uleb(#id) id)*
//           uleb(#columns) (uleb(word) uleb(length))*  column data  extra bytes
// A dependency is written as the hash of the change rebuilt for it, so one
// wrong byte anywhere shows in every hash that depends on it, and so in the
// heads. Example, a change without ops or dependencies by author AA, seq 1,
// max op 0, time 0, no message, no extra bytes:
//   body  00  01 AA  01  01  00  00  00  00
#include <algorithm>
#include <utility>

#include "ambrel/op_set2/change/collector/change_collector.hpp"
#include "ambrel/storage/chunk/header.hpp"
#include "base/bytes.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

namespace chunk = storage::chunk;

}  // namespace

struct ChangeCollector::Encoded {
  std::optional<std::uint64_t> start_op;  // none: no op written
  ChangeOpsColumns cols;
  std::uint64_t op_count = 0;
};

std::expected<void, Error> ChangeCollector::encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                                   std::vector<std::uint8_t>& out, Encoded& enc) {
  mapper_.reset();
  const ChangeBuilder::Store store = b.store;
  const std::uint64_t n = b.op_count;
  b.store = ChangeBuilder::Store::Taken;
  b.op_count = 0;
  switch (store) {
    case ChangeBuilder::Store::Taken:
      return std::unexpected(Error::invalid_state());
    case ChangeBuilder::Store::Slots: {
      const std::span<std::optional<op::OpBuilder>> slots =
          std::span(slots_).subspan(b.slot_begin, static_cast<std::size_t>(n));
      if (slots.empty()) return {};
      if (b.duplicate) return std::unexpected(Error::invalid_state());
      // Slots before the first op are passed over (the change then starts
      // later, and its hash shows it); a gap after it is an error.
      const auto first = std::ranges::find_if(slots, [](const auto& s) { return s.has_value(); });
      if (first == slots.end() || std::any_of(first, slots.end(), [](const auto& s) { return !s; }))
        return std::unexpected(Error::missing_ops());
      for (auto it = first; it != slots.end(); ++it)
        op::for_each_named_actor(**it, [this](std::uint32_t a) { mapper_.mark(a); });
      mapper_.build_mapping(static_cast<std::size_t>(r.actor));
      for (auto it = first; it != slots.end(); ++it) slot_columns_.append(**it);
      enc.start_op = (*first)->id.counter();
      enc.op_count = slot_columns_.len();
      enc.cols = slot_columns_.write(out, mapper_.mapping());
      for (auto it = first; it != slots.end(); ++it) it->reset();
      return {};
    }
    case ChangeBuilder::Store::Progressive:
      break;
  }
  if (!b.progressive) return {};  // no op ever arrived
  const std::unique_ptr<ProgressiveEncoder> p = std::move(b.progressive);
  p->drain();
  if (p->duplicate()) return std::unexpected(Error::invalid_state());
  for (const std::uint32_t a : p->named_actors()) mapper_.mark(a);
  mapper_.build_mapping(static_cast<std::size_t>(r.actor));
  enc.start_op = p->first_counter();
  enc.op_count = p->columns().len();
  enc.cols = p->columns().write(out, mapper_.mapping());
  return {};
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  std::vector<std::uint64_t> last_seq(actors.size(), 0);
  std::vector<std::uint64_t> last_max_op(actors.size(), 0);
  CollectedChanges out;
  out.changes.reserve(records_.size());
  std::vector<std::uint8_t> data;  // one change's column data, reused
  std::vector<std::uint8_t> body;  // one change's body, reused

  for (std::size_t i = 0; i < records_.size(); ++i) {
    const BuildChangeMetadata& r = records_[i];
    if (r.actor >= actors.size()) return std::unexpected(Error::missing_actor());
    const auto author = static_cast<std::size_t>(r.actor);
    if (r.seq != last_seq[author] + 1) return std::unexpected(Error::changes_out_of_order());
    last_seq[author] = r.seq;
    // One actor's changes number their ops apart: each starts past the
    // previous change's last op (a change without ops starts right after
    // it and keeps its max op).
    if (r.start_op == 0 || r.max_op < last_max_op[author] || r.start_op <= last_max_op[author])
      return std::unexpected(Error::incorrect_max_op());
    last_max_op[author] = r.max_op;
    // Only the hashes of changes already written can be written.
    if (std::ranges::any_of(r.deps, [i](std::size_t d) { return d >= i; }))
      return std::unexpected(Error::changes_out_of_order());

    data.clear();
    Encoded enc;
    if (auto done = encode(builders_[r.builder], r, data, enc); !done)
      return std::unexpected(done.error());
    const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);

    ulno::base::SmallVec<ChangeHash, 4> deps;
    for (const std::size_t d : r.deps) deps.push_back(out.changes[d].hash());
    body.clear();
    ulno::base::append_uleb128(body, deps.size());
    for (const ChangeHash& h : deps) body.insert(body.end(), h.bytes.begin(), h.bytes.end());
    length_prefixed_bytes(actors[author], body);
    ulno::base::append_uleb128(body, r.seq);
    ulno::base::append_uleb128(body, start_op);
    ulno::base::append_sleb128(body, r.timestamp);
    const std::string_view message = r.message ? r.message->view() : std::string_view();
    ulno::base::append_uleb128(body, message.size());
    body.insert(body.end(), message.begin(), message.end());
    ulno::base::append_uleb128(body, mapper_.order().size());
    for (const std::uint64_t a : mapper_.order())
      length_prefixed_bytes(actors[static_cast<std::size_t>(a)], body);
    enc.cols.raw_column_list().write(body);
    const std::size_t ops_at = body.size();
    body.insert(body.end(), data.begin(), data.end());
    const std::size_t extra_at = body.size();
    const std::span<const std::uint8_t> extra = r.extra_bytes.view();
    body.insert(body.end(), extra.begin(), extra.end());

    chunk::Header h;
    h.hash = chunk::hash(chunk::ChunkType::Change, body);
    h.checksum = chunk::CheckSum::of(h.hash);
    h.chunk_type = chunk::ChunkType::Change;
    h.data_len = body.size();
    h.header_size = 9 + ulno::base::uleb128_size(body.size());
    storage::change::Change::Written w;
    w.chunk.reserve(static_cast<std::size_t>(h.header_size) + body.size());
    h.write(w.chunk);
    w.chunk.insert(w.chunk.end(), body.begin(), body.end());
    w.header = h;
    w.actor = actors[author];
    mapper_.other_actor_ids(w.other_actors);
    w.seq = r.seq;
    w.start_op = start_op;
    w.timestamp = r.timestamp;
    // An empty message reads back as none, as the change parser gives it.
    if (!message.empty()) w.message = std::string(message);
    w.ops_meta = enc.cols;
    w.ops_range = Range{h.header_size + ops_at, h.header_size + extra_at};
    w.extra_range = Range{h.header_size + extra_at, h.header_size + body.size()};
    w.num_ops = enc.op_count;
    w.deps = std::move(deps);

    ambrel::change::Change c(storage::change::Change::from_written(std::move(w)));
    for (const ChangeHash& d : c.deps()) out.heads.erase(d);
    out.heads.insert(c.hash());
    out.changes.push_back(std::move(c));
  }
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && last_seq[a] == 0) return std::unexpected(Error::missing_actor());
  }
  return out;
}

}  // namespace ambrel::op_set2::change::collector
