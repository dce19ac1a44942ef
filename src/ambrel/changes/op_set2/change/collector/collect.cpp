// Finishing the change collector: every change's op columns encoded, its
// chunk written and hashed; for a document chunk the heads derived, for a
// bundle the dependencies resolved against the bundle's outside list.
//
// A dependency is written as the hash of the change rebuilt for it, so one
// wrong byte anywhere shows in every hash that depends on it, and so in the
// heads. The chunk itself is drafted and sealed by the change chunk writer
// (change/chunk_writer.hpp).
//
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "ambrel/changes/op_set2/change/chunk_writer.hpp"
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "ambrel/changes/op_set2/change/collector/drafting.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::collector {

struct ChangeCollector::Encoded {
  std::optional<std::uint64_t> start_op;  // none: no op written
  ChangeOpsColumns cols;
  std::uint64_t op_count = 0;
};

std::expected<void, Error> ChangeCollector::encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                                   ActorMapper& mapper,
                                                   std::vector<std::uint8_t>& out, SlotOps& ops,
                                                   Encoded& enc) {
  mapper.reset();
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
      while (first < end && !slots_.filled(first)) ++first;
      if (first == end) return std::unexpected(Error::missing_ops());
      for (std::size_t i = first; i < end; ++i) {
        if (!slots_.filled(i)) return std::unexpected(Error::missing_ops());
      }
      slots_.read(first, end, ops);
      ops.for_each_named_actor([&mapper](std::uint32_t a) { mapper.mark(a); });
      mapper.build_mapping(static_cast<std::size_t>(r.actor));
      // Slot i holds the op with counter start op + i (routing put it there).
      enc.start_op = b.start_op + (first - begin);
      enc.op_count = end - first;
      enc.cols = ops.write(mapper.mapping(), out);
      return {};
    }
    case ChangeBuilder::Store::Progressive:
      break;
  }
  const std::unique_ptr<ProgressiveEncoder> p = std::move(encoders_[b.encoder]);
  if (!p) return {};  // no op ever arrived
  if (!p->drain()) return std::unexpected(Error::cancelled());
  if (p->duplicate()) return std::unexpected(Error::invalid_state());
  for (const std::uint32_t a : p->named_actors()) mapper.mark(a);
  mapper.build_mapping(static_cast<std::size_t>(r.actor));
  enc.start_op = p->first_counter();
  enc.op_count = p->columns().len();
  enc.cols = p->columns().write(out, mapper.mapping());
  return {};
}

std::expected<void, Error> ChangeCollector::draft(const BuildChangeMetadata& r, Writer& w, Draft& d,
                                                  bool whole) {
  if (unbundling_) {
    // A bundle's records are checked only as they are written.
    if (r.actor >= mapper_.actors().size()) return std::unexpected(Error::missing_actor());
    if (r.start_op == 0) return std::unexpected(Error::incorrect_max_op());
  }
  w.data.clear();
  Encoded enc;
  if (auto done = encode(builders_[r.builder], r, w.mapper, w.data, w.slot_ops, enc); !done)
    return std::unexpected(done.error());
  // A change without ops starts right after its max op; a chunk never
  // holds a start op of 0 (a max op of 2^64 - 1 would wrap to it).
  const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);
  if (start_op == 0) return std::unexpected(Error::incorrect_max_op());
  const ChunkFields f{.mapper = w.mapper,
                      .author = static_cast<std::size_t>(r.actor),
                      .seq = r.seq,
                      .start_op = start_op,
                      .timestamp = r.timestamp,
                      .message = r.message ? r.message->view() : std::string_view(),
                      .extra = r.extra_bytes.view(),
                      .cols = enc.cols,
                      .op_count = enc.op_count};
  if (whole) {
    draft_chunk(f, r.deps.size(), w, d.chunk);
  } else {
    draft_bytes(f, r.deps.size(), w, d.chunk);
  }
  return {};
}

std::expected<storage::change::Change, Error> ChangeCollector::write_change(
    const BuildChangeMetadata& r, storage::change::Deps deps, Writer& w) {
  Draft d;
  if (auto done = draft(r, w, d, true); !done) return std::unexpected(done.error());
  return seal_chunk(std::move(d.chunk), std::move(deps));
}

std::expected<void, Error> ChangeCollector::write_all(std::size_t n, bool whole,
                                                      CollectedChanges& collected) {
  std::vector<ambrel::change::Change>& out = collected.changes;
  std::vector<ChangeHash>& hashes = collected.hashes;
  if (whole) out.reserve(out.size() + n);
  // A drafted record sealed: the change kept whole, or only its hash. Only
  // the hashes of changes already written can be written.
  return write_each(
      n, whole,
      [whole, &out, &hashes](Draft& d, const BuildChangeMetadata& r,
                             std::size_t) -> std::expected<void, Error> {
        if (d.error) return std::unexpected(*d.error);
        if (!whole) {
          hashes.push_back(seal_hash(d.chunk, std::span(r.deps.data(), r.deps.size()), hashes));
          return {};
        }
        storage::change::Deps deps;
        for (const std::size_t dep : r.deps) deps.push_back(hashes[dep]);
        storage::change::Change c = seal_chunk(std::move(d.chunk), std::move(deps));
        hashes.push_back(c.hash());
        out.emplace_back(std::move(c));
        return {};
      });
}

template <class Seal>
std::expected<void, Error> ChangeCollector::write_each(std::size_t n, bool whole, Seal&& seal) {
  Drafting drafting(*this, n, whole);
  for (std::size_t k = 0; k < drafting.batches(); ++k) {
    // A cancel stops the helpers too, as the drafting goes.
    if (ulno::platform::cancel_requested()) return std::unexpected(Error::cancelled());
    drafting.draft(k);
    for (std::size_t i = drafting.first(k); i < drafting.first(k + 1); ++i) {
      if (auto sealed = seal(drafting.draft_of(i), drafting.record(i), i); !sealed) return sealed;
    }
    drafting.sealed(k);
  }
  return {};
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  return finish(true);
}

std::expected<CollectedHashes, Error> ChangeCollector::collect_hashes() && {
  auto done = finish(false);
  if (!done) return std::unexpected(done.error());
  return CollectedHashes{std::move(done->hashes), std::move(done->heads)};
}

std::expected<CollectedChanges, Error> ChangeCollector::finish(bool whole) {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  // The records were checked against each other at set-up; the changes
  // before the first failing one are written (a failing write among them
  // comes first, as it is an earlier record's).
  const std::size_t valid = checked_.valid;
  CollectedChanges out;
  if (whole) out.changes.reserve(len_);
  out.hashes.reserve(len_);
  if (auto written = write_all(valid, whole, out); !written)
    return std::unexpected(written.error());
  if (checked_.invalid) return std::unexpected(*checked_.invalid);
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && checked_.authors[a] == 0) return std::unexpected(Error::missing_actor());
  }
  // The heads: the changes no other depends on.
  for (std::size_t i = 0; i < out.hashes.size(); ++i) {
    if (checked_.depended[i] == 0) out.heads.insert(out.hashes[i]);
  }
  return out;
}

std::expected<std::vector<ambrel::change::Change>, Error> ChangeCollector::unbundle(
    std::span<const ChangeHash> outside) && {
  // Every change kept whole, in record order.
  struct Kept final : UnbundleSink {
    std::vector<ambrel::change::Change> changes;
    const ChangeHash& hash(std::size_t i) const override { return hashes[i]; }
    void take(std::size_t, storage::change::Change&& c, std::span<const std::size_t>,
              std::size_t) override {
      hashes.push_back(c.hash());
      changes.emplace_back(std::move(c));
    }
    std::vector<ChangeHash> hashes;
  } kept;
  kept.changes.reserve(len_);
  if (auto done = std::move(*this).unbundle_into(outside, kept); !done)
    return std::unexpected(done.error());
  return std::move(kept.changes);
}

std::expected<void, Error> ChangeCollector::unbundle_into(std::span<const ChangeHash> outside,
                                                          UnbundleSink& sink) && {
  const std::size_t n = len_;
  unbundling_ = true;
  const std::size_t actors = mapper_.actors().size();
  // Per record, in order: its author and start op (checked first in its
  // draft), its dependencies, then what writing it found. A dependency
  // below n names an earlier change of the bundle, one at n or past it an
  // entry of the outside list; any other names nothing.
  return write_each(
      n, true,
      [&](Draft& d, const BuildChangeMetadata& r, std::size_t i) -> std::expected<void, Error> {
        if (r.actor >= actors || r.start_op == 0) return std::unexpected(*d.error);
        storage::change::Deps deps;
        for (const std::size_t dep : r.deps) {
          if (dep < i) {
            deps.push_back(sink.hash(dep));
          } else if (dep >= n && dep - n < outside.size()) {
            deps.push_back(outside[dep - n]);
          } else {
            return std::unexpected(Error::changes_out_of_order());
          }
        }
        if (d.error) return std::unexpected(*d.error);
        sink.take(i, seal_chunk(std::move(d.chunk), std::move(deps)),
                  std::span(r.deps.data(), r.deps.size()), n);
        return {};
      });
}

}  // namespace ambrel::op_set2::change::collector
