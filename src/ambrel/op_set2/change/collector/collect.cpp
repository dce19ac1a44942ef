// Finishing the change collector: every change's op columns encoded, its
// chunk written and hashed; for a document chunk the heads derived, for a
// bundle the dependencies resolved against the bundle's outside list.
//
// A dependency is written as the hash of the change rebuilt for it, so one
// wrong byte anywhere shows in every hash that depends on it, and so in the
// heads. The chunk itself is written by write_chunk (change/chunk_writer.hpp).
#include <algorithm>
#include <utility>

#include "ambrel/op_set2/change/chunk_writer.hpp"
#include "ambrel/op_set2/change/collector/change_collector.hpp"

namespace ambrel::op_set2::change::collector {

struct ChangeCollector::Buffers : ChunkBuffers {};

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
      const std::size_t begin = b.slot_begin;
      const std::size_t end = begin + static_cast<std::size_t>(n);
      if (begin == end) return {};
      if (b.duplicate) return std::unexpected(Error::invalid_state());
      // Slots before the first op are passed over (the change then starts
      // later, and its hash shows it); a gap after it is an error.
      std::size_t first = begin;
      while (first < end && !slots_[first].filled) ++first;
      if (first == end) return std::unexpected(Error::missing_ops());
      for (std::size_t i = first; i < end; ++i) {
        if (!slots_[i].filled) return std::unexpected(Error::missing_ops());
      }
      slots_.for_each_named_actor(first, end, [this](std::uint32_t a) { mapper_.mark(a); });
      mapper_.build_mapping(static_cast<std::size_t>(r.actor));
      enc.start_op = slots_[first].counter;
      enc.op_count = end - first;
      enc.cols = slots_.write(first, end, mapper_.mapping(), out);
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

std::expected<storage::change::Change, Error> ChangeCollector::write_change(
    const BuildChangeMetadata& r, storage::change::Deps deps, Buffers& buf) {
  const auto author = static_cast<std::size_t>(r.actor);
  std::vector<std::uint8_t>& data = buf.data;
  data.clear();
  Encoded enc;
  if (auto done = encode(builders_[r.builder], r, data, enc); !done)
    return std::unexpected(done.error());
  // A change without ops starts right after its max op; a chunk never
  // holds a start op of 0 (a max op of 2^64 - 1 would wrap to it).
  const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);
  if (start_op == 0) return std::unexpected(Error::incorrect_max_op());

  const ChunkFields f{.mapper = mapper_,
                      .author = author,
                      .seq = r.seq,
                      .start_op = start_op,
                      .timestamp = r.timestamp,
                      .message = r.message ? r.message->view() : std::string_view(),
                      .extra = r.extra_bytes.view(),
                      .cols = enc.cols,
                      .op_count = enc.op_count};
  return write_chunk(f, std::move(deps), buf);
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  std::vector<std::uint64_t> last_seq(actors.size(), 0);
  std::vector<std::uint64_t> last_max_op(actors.size(), 0);
  CollectedChanges out;
  out.changes.reserve(records_.size());
  out.hashes.reserve(records_.size());
  // Whether a later change depends on each: the heads are those none does.
  std::vector<std::uint8_t> depended(records_.size(), 0);
  Buffers buf;  // one change's column data and body, reused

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

    storage::change::Deps deps;
    for (const std::size_t d : r.deps) deps.push_back(out.hashes[d]);
    auto written = write_change(r, std::move(deps), buf);
    if (!written) return std::unexpected(written.error());
    for (const std::size_t d : r.deps) depended[d] = 1;
    out.hashes.push_back(written->hash());
    out.changes.emplace_back(std::move(*written));
  }
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && last_seq[a] == 0) return std::unexpected(Error::missing_actor());
  }
  for (std::size_t i = 0; i < out.hashes.size(); ++i) {
    if (depended[i] == 0) out.heads.insert(out.hashes[i]);
  }
  return out;
}

std::expected<std::vector<ambrel::change::Change>, Error> ChangeCollector::unbundle(
    std::span<const ChangeHash> outside) && {
  const std::size_t n = records_.size();
  std::vector<ambrel::change::Change> out;
  out.reserve(n);
  Buffers buf;
  for (std::size_t i = 0; i < n; ++i) {
    const BuildChangeMetadata& r = records_[i];
    if (r.actor >= mapper_.actors().size()) return std::unexpected(Error::missing_actor());
    if (r.start_op == 0) return std::unexpected(Error::incorrect_max_op());
    // A dependency below n names an earlier change of the bundle, one at n
    // or past it an entry of the outside list; any other names nothing.
    storage::change::Deps deps;
    for (const std::size_t d : r.deps) {
      if (d < i) {
        deps.push_back(out[d].hash());
      } else if (d >= n && d - n < outside.size()) {
        deps.push_back(outside[d - n]);
      } else {
        return std::unexpected(Error::changes_out_of_order());
      }
    }
    auto written = write_change(r, std::move(deps), buf);
    if (!written) return std::unexpected(written.error());
    out.emplace_back(std::move(*written));
  }
  return out;
}

}  // namespace ambrel::op_set2::change::collector
