/*
 * Reads a run of chunks into a LoadedBatch, then rebuilds the batch's changes. load_batch walks
 * the chunks in order, polling for cancel and checking each one's checksum. A document chunk adds
 * its changes as held, rebuilt only when the graph lacks one of its heads. A bundle is verified
 * and split, its changes and ops streamed into the batch, and a change chunk goes through
 * add_parsed. The first failing chunk truncates the batch to its state before that chunk and
 * becomes the partial result, yet the chunks before it are still rebuilt by load_changes.
 */
#include "ambrel/changes/storage/load/load_changes.hpp"
#include "ambrel/changes/storage/document/reconstruct.hpp"

#include <algorithm>
#include <cstddef>
#include <expected>
#include <utility>

#include "ambrel/changes/storage/bundle/to_changes.hpp"
#include "ambrel/changes/storage/load/loaded_batch.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/checked.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::load {

namespace {

using Changes = std::vector<ambrel::change::Change>;

// Saturates rather than wraps: UINT64_MAX - 1 plus 5 gives UINT64_MAX. It only feeds the row count
// in an error.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_add(a, b).value_or(UINT64_MAX);
}

std::expected<void, Error> append_document(const document::Document& doc,
                                           types::TextEncoding encoding,
                                           const change_graph::ChangeGraph& graph, Changes& out,
                                           load_budget::NoteBudget& budget) {
  const auto heads = doc.heads();
  const auto known = [&](const types::ChangeHash& h) { return graph.node(h).has_value(); };
  // A document with no heads, or whose heads the graph already knows, adds nothing; otherwise
  // every one of its changes is rebuilt, not only the unknown ones.
  if (heads.empty() || std::ranges::all_of(heads, known)) return {};
  // The document's claimed size is held against the budget before the costly reconstruction, and
  // refusal is reported as out of memory.
  if (!budget.hold(load_budget::kDocumentRoad, doc.claimed()))
    return std::unexpected(Error::inflate_document(document::ReconstructError::out_of_memory()));
  auto rebuilt = document::reconstruct_changes(doc, encoding);
  if (!rebuilt) return std::unexpected(Error::inflate_document(std::move(rebuilt).error()));
  std::ranges::move(*rebuilt, std::back_inserter(out));
  return {};
}

}  // namespace

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph,
                           load_budget::NoteBudget& budget) {
  LoadedBatch batch;
  LoadedChanges out;
  // On failure, `partial` names the failing chunk onward, and the batch keeps only the chunks
  // before it, which are rebuilt below.
  out.partial = load_batch(bytes, encoding, graph, budget, batch);
  // Every record index in order, so for a batch of 3 that is {0, 1, 2}.
  std::vector<std::uint32_t> all(batch.size());
  for (std::uint32_t r = 0; r < all.size(); ++r) all[r] = r;
  auto rebuilt = batch.rebuild(all);
  if (!rebuilt) {
    // Stopped while the chunks were read again: none is kept.
    out.partial = LoadedChanges::Partial{bytes, std::move(rebuilt).error()};
    return out;
  }
  out.changes = std::move(*rebuilt);
  return out;
}

std::expected<void, Error> append_to_batch(chunk::Chunk::Variant v,
                                           std::span<const std::uint8_t> from, LoadedBatch& out,
                                           load_budget::NoteBudget& budget) {
  if (auto* b = std::get_if<bundle::UnverifiedBundle>(&v)) {
    // The claimed row counts are held before verify, so a bundle claiming too many rows is refused
    // before it is copied or verified.
    if (const load_budget::Claimed c = b->claimed_rows();
        !budget.hold(load_budget::kBundleRoad, c)) {
      return std::unexpected(Error::invalid_bundle_column(bundle::error::ParseError::too_many_rows(
          add_sat(c.changes, c.ops), c.entries, b->bytes().size())));
    }
    // The bundle source is opened before verify; a verify failure still leaves it open.
    out.begin_source(LoadedBatch::SourceKind::Bundle, b->bytes());
    auto bundle = std::move(*b).into_owned().verify();
    if (!bundle) return std::unexpected(Error::invalid_bundle_column(std::move(bundle).error()));
    // Each change is recorded as soon as it is written, its dependencies
    // on the bundle's own changes as records.
    struct Sink final : op_set2::change::collector::UnbundleSink {
      Sink(LoadedBatch& out, std::span<const types::ChangeHash> outside)
          : out(out), outside(outside), first(static_cast<std::uint32_t>(out.size())) {}
      // The collector reads back the hashes of changes already taken through here.
      const types::ChangeHash& hash(std::size_t i) const override { return out[first + i].hash; }
      void take(std::size_t i, change::Change&& c, std::span<const std::size_t> deps,
                std::size_t n) override {
        refs.clear();
        for (const std::size_t d : deps) {
          // With n = 2, a dependency 0 of change 1 becomes record first + 0, while a dependency 2
          // names outside[0], turned into a reference by its hash.
          refs.push_back(d < i ? first + static_cast<LoadedBatch::DepRef>(d)
                               : out.hash_ref(outside[d - n]));
        }
        out.add_rebuilt(c, refs);
      }
      LoadedBatch& out;
      std::span<const types::ChangeHash> outside;
      std::uint32_t first;
      std::vector<LoadedBatch::DepRef> refs;
    } sink(out, bundle->dependencies());
    // The ops go into the batch as the collector takes them, with the
    // record of the change each belongs to. Their mark names are views of
    // the bundle's columns, which stay put while it is split.
    const std::vector<std::uint32_t> actors = out.actor_map(bundle->actors());
    out.ops().begin_source();
    const auto seen = [&](std::size_t r, const op_set2::op::OpBuilder& op) {
      // `r` is the bundle's change record, offset by `first` to the batch record that change gets.
      out.add_op(op, sink.first + static_cast<std::uint32_t>(r), actors);
    };
    // Errors from verify map to invalid_bundle_column, and errors from the split to
    // invalid_bundle_change.
    if (auto split = bundle::split_into(*bundle, sink, seen); !split)
      return std::unexpected(Error::invalid_bundle_change(std::move(split).error()));
    return {};
  }
  const change::Change* stored = std::get_if<change::Change>(&v);
  // Anything here that is neither a bundle nor a plain change is taken as a compressed change.
  if (stored == nullptr) stored = &std::get<chunk::Chunk::CompressedChange>(v).change;
  const load_budget::Claimed claimed = stored->claimed();
  if (!budget.hold(load_budget::kChangeRoad, claimed)) {
    return std::unexpected(Error::invalid_change_columns(change::ReadChangeOpError::too_many_ops(
        claimed.ops, stored->bytes().size(), claimed.entries)));
  }
  // Consecutive change chunks share one Chunks source, opened at the first of them with the bytes
  // from there on.
  if (!out.in_source(LoadedBatch::SourceKind::Chunks))
    out.begin_source(LoadedBatch::SourceKind::Chunks, from);
  return out.add_parsed(*stored);
}

std::optional<LoadedChanges::Partial> load_batch(std::span<const std::uint8_t> bytes,
                                                 types::TextEncoding encoding,
                                                 const change_graph::ChangeGraph& graph,
                                                 load_budget::NoteBudget& budget,
                                                 LoadedBatch& out) {
  parse::Input in(bytes);
  while (!in.is_empty()) {
    // `at` is this chunk onward: the bytes a failure reports as unread.
    const std::span<const std::uint8_t> at = in.bytes();
    const std::size_t before = out.size();
    // Truncating to `before` removes whatever this chunk added, leaving earlier chunks in the
    // batch.
    const auto fail = [&](Error e) {
      out.truncate(before);
      return LoadedChanges::Partial{at, std::move(e)};
    };
    // Polled at every chunk: one chunk may inflate to most of a GiB, which
    // is read, hashed and copied without a poll of its own.
    if (ulno::platform::cancel_requested()) return fail(Error::cancelled());
    auto parsed = chunk::Chunk::parse(in, budget);
    if (!parsed) return fail(Error::parse(std::move(parsed).error()));
    if (!parsed->value.checksum_valid()) return fail(Error::bad_checksum());
    in = parsed->rest.reset();
    if (const auto* doc = parsed->value.document()) {
      // Its changes are held whole; a run of change chunks before it ends
      // here even when it adds none.
      if (!out.in_source(LoadedBatch::SourceKind::Held))
        out.begin_source(LoadedBatch::SourceKind::Held, {});
      std::vector<ambrel::change::Change> rebuilt;
      if (auto ok = append_document(*doc, encoding, graph, rebuilt, budget); !ok)
        return fail(std::move(ok).error());
      for (ambrel::change::Change& c : rebuilt) {
        // One failed add fails the whole document chunk, and fail drops the changes already held
        // from it.
        if (auto held = out.add_held(std::move(c)); !held) return fail(std::move(held).error());
      }
      continue;
    }
    if (auto ok = append_to_batch(std::move(parsed->value).variant(), at, out, budget); !ok)
      return fail(std::move(ok).error());
  }
  return std::nullopt;
}

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph) {
  // A fresh budget for each call, so no limits carry over between calls.
  load_budget::NoteBudget own;
  return load_changes(bytes, encoding, graph, own);
}

}  // namespace ambrel::storage::load
