#include "ambrel/changes/storage/load/load_changes.hpp"
#include "ambrel/changes/storage/document/reconstruct.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <system_error>
#include <utility>

#include "ambrel/changes/storage/bundle/to_changes.hpp"
#include "ambrel/changes/storage/load/loaded_batch.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/checked.hpp"
#include "base/joined_thread.hpp"
#include "platform/cancel.hpp"
#include "platform/memory.hpp"

namespace ambrel::storage::load {

namespace {

// Storage from this size up is backed by pages on a thread of its own
// while it is filled; below it a thread costs more than the faults.
constexpr std::size_t kPagedBytes = std::size_t{1} << 20;

using Changes = std::vector<ambrel::change::Change>;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_add(a, b).value_or(UINT64_MAX);
}

std::expected<void, Error> append_document(const document::Document& doc,
                                           types::TextEncoding encoding,
                                           const change_graph::ChangeGraph& graph, Changes& out,
                                           load_budget::NoteBudget& budget) {
  const auto heads = doc.heads();
  const auto known = [&](const types::ChangeHash& h) { return graph.node(h).has_value(); };
  if (heads.empty() || std::ranges::all_of(heads, known)) return {};
  if (!budget.hold(load_budget::kDocumentRoad, doc.claimed()))
    return std::unexpected(Error::inflate_document(document::ReconstructError::out_of_memory()));
  auto rebuilt = document::reconstruct_changes(doc, encoding);
  if (!rebuilt) return std::unexpected(Error::inflate_document(std::move(rebuilt).error()));
  std::ranges::move(*rebuilt, std::back_inserter(out));
  return {};
}

// A copy of the leading bytes of a load's input, which the changes parsed
// from them share rather than each copying its own chunk.
struct SharedCopy {
  std::span<const std::uint8_t> from;  // the input's bytes copied
  std::shared_ptr<const std::uint8_t[]> copy;
};

// The changes of one parsed chunk, appended to `out` only when all of them
// load.
std::expected<void, Error> append(chunk::Chunk&& c, types::TextEncoding encoding,
                                  const change_graph::ChangeGraph& graph, Changes& out,
                                  load_budget::NoteBudget& budget, const SharedCopy& shared) {
  if (const auto* doc = c.document()) return append_document(*doc, encoding, graph, out, budget);
  chunk::Chunk::Variant&& v = std::move(c).variant();
  if (auto* stored = std::get_if<change::Change>(&v); stored != nullptr && shared.copy) {
    const std::span<const std::uint8_t> b = stored->bytes();
    const auto* base = shared.from.data();
    // Only a change lying wholly within the copied bytes shares them.
    if (b.data() >= base && b.size() <= shared.from.size() &&
        static_cast<std::size_t>(b.data() - base) <= shared.from.size() - b.size()) {
      const std::size_t offset = static_cast<std::size_t>(b.data() - base);
      stored->share(std::span<const std::uint8_t>(shared.copy.get() + offset, b.size()),
                    shared.copy);
    }
  }
  return append_changes(std::move(v), out, budget);
}

// Walks the chunk headers that follow each other from the start of `bytes`
// (the headers alone: no hash, no body), up to `limit` counted chunks, and
// stops at the first that does not parse or whose body runs past the end.
// `what(type)` says of each chunk whether it counts, is passed over or ends
// the walk. Gives the bytes walked and the chunks counted.
enum class Walk : std::uint8_t { Count, Pass, Stop };

template <class F>
std::pair<std::size_t, std::uint64_t> walk_headers(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t limit, F what) {
  std::uint64_t n = 0;
  std::size_t at = 0;
  while (at < bytes.size() && n < limit) {
    chunk::Header h;
    const std::span<const std::uint8_t> rest = bytes.subspan(at);
    if (!chunk::Header::parse_into(rest, h)) break;
    if (h.data_len > rest.size() - h.header_size) break;
    const Walk w = what(h.chunk_type);
    if (w == Walk::Stop) break;
    if (w == Walk::Count) ++n;
    at += static_cast<std::size_t>(h.header_size + h.data_len);
  }
  return {at, n};
}

// The length of the run of plain change chunks that starts `bytes`, and
// their number, up to `limit` chunks.
std::pair<std::size_t, std::uint64_t> leading_changes(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t limit) {
  return walk_headers(bytes, limit, [](chunk::ChunkType t) {
    return t == chunk::ChunkType::Change ? Walk::Count : Walk::Stop;
  });
}

// The change and compressed change chunks among those whose headers follow
// each other from the start of `bytes`, counted up to `limit`.
std::uint64_t change_chunks(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return walk_headers(bytes, limit,
                      [](chunk::ChunkType t) {
                        return t == chunk::ChunkType::Change || t == chunk::ChunkType::Compressed
                                   ? Walk::Count
                                   : Walk::Pass;
                      })
      .second;
}

}  // namespace

std::expected<void, Error> append_changes(chunk::Chunk::Variant v, Changes& out,
                                          load_budget::NoteBudget& budget) {
  if (auto* b = std::get_if<bundle::UnverifiedBundle>(&v)) {
    if (const load_budget::Claimed c = b->claimed_rows();
        !budget.hold(load_budget::kBundleRoad, c)) {
      return std::unexpected(Error::invalid_bundle_column(bundle::error::ParseError::too_many_rows(
          add_sat(c.changes, c.ops), c.entries, b->bytes().size())));
    }
    auto bundle = std::move(*b).into_owned().verify();
    if (!bundle) return std::unexpected(Error::invalid_bundle_column(std::move(bundle).error()));
    auto changes = bundle::to_changes(*bundle);
    if (!changes) return std::unexpected(Error::invalid_bundle_change(std::move(changes).error()));
    // Moved whole where it can be: one by one, a long bundle's changes
    // take a second to move, and no cancel can stop that.
    if (out.empty()) {
      out = std::move(*changes);
    } else {
      out.reserve(out.size() + changes->size());
      std::ranges::move(*changes, std::back_inserter(out));
    }
    return {};
  }
  std::optional<std::vector<std::uint8_t>> compressed;
  change::Change* stored = std::get_if<change::Change>(&v);
  if (stored == nullptr) {
    auto& z = std::get<chunk::Chunk::CompressedChange>(v);
    compressed.emplace(z.compressed.begin(), z.compressed.end());
    stored = &z.change;
  }
  const std::uint64_t ops = stored->claimed_ops();
  if (!budget.hold(load_budget::kChangeRoad, {.ops = ops, .changes = 1, .entries = 0})) {
    return std::unexpected(Error::invalid_change_columns(
        change::ReadChangeOpError::too_many_ops(ops, stored->bytes().size())));
  }
  std::uint64_t n = 0;
  // Owned in place: a change is large, and each move of it costs.
  stored->make_owned();
  auto verified = std::move(*stored).verify_ops(n);
  if (!verified) return std::unexpected(Error::invalid_change_columns(std::move(verified).error()));
  out.emplace_back(std::move(*verified), std::move(compressed));
  return {};
}

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph,
                           load_budget::NoteBudget& budget) {
  return load_changes(bytes, encoding, graph, budget, {});
}

std::expected<void, Error> append_to_batch(chunk::Chunk::Variant v,
                                           std::span<const std::uint8_t> from, LoadedBatch& out,
                                           load_budget::NoteBudget& budget) {
  if (auto* b = std::get_if<bundle::UnverifiedBundle>(&v)) {
    if (const load_budget::Claimed c = b->claimed_rows();
        !budget.hold(load_budget::kBundleRoad, c)) {
      return std::unexpected(Error::invalid_bundle_column(bundle::error::ParseError::too_many_rows(
          add_sat(c.changes, c.ops), c.entries, b->bytes().size())));
    }
    out.begin_source(LoadedBatch::SourceKind::Bundle, b->bytes());
    auto bundle = std::move(*b).into_owned().verify();
    if (!bundle) return std::unexpected(Error::invalid_bundle_column(std::move(bundle).error()));
    auto changes = bundle::to_changes(*bundle);
    if (!changes) return std::unexpected(Error::invalid_bundle_change(std::move(changes).error()));
    for (const ambrel::change::Change& c : *changes) {
      if (auto added = out.add_parsed(c.stored()); !added) return added;
    }
    return {};
  }
  const change::Change* stored = std::get_if<change::Change>(&v);
  if (stored == nullptr) stored = &std::get<chunk::Chunk::CompressedChange>(v).change;
  const std::uint64_t ops = stored->claimed_ops();
  if (!budget.hold(load_budget::kChangeRoad, {.ops = ops, .changes = 1, .entries = 0})) {
    return std::unexpected(Error::invalid_change_columns(
        change::ReadChangeOpError::too_many_ops(ops, stored->bytes().size())));
  }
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
  for (std::uint64_t k = 0; !in.is_empty(); ++k) {
    const std::span<const std::uint8_t> at = in.bytes();
    const std::size_t before = out.size();
    const auto fail = [&](Error e) {
      out.truncate(before);
      return LoadedChanges::Partial{at, std::move(e)};
    };
    if (ulno::platform::cancel_due(k)) return fail(Error::cancelled());
    auto parsed = chunk::Chunk::parse(in, budget);
    if (!parsed) return fail(Error::parse(std::move(parsed).error()));
    if (!parsed->value.checksum_valid()) return fail(Error::bad_checksum());
    in = parsed->rest.reset();
    if (const auto* doc = parsed->value.document()) {
      std::vector<ambrel::change::Change> rebuilt;
      if (auto ok = append_document(*doc, encoding, graph, rebuilt, budget); !ok)
        return fail(std::move(ok).error());
      for (ambrel::change::Change& c : rebuilt) out.add_held(std::move(c));
      continue;
    }
    if (auto ok = append_to_batch(std::move(parsed->value).variant(), at, out, budget); !ok)
      return fail(std::move(ok).error());
  }
  return std::nullopt;
}

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph, load_budget::NoteBudget& budget,
                           Changes earlier) {
  LoadedChanges out;
  out.changes = std::move(earlier);
  // Room for one change per change chunk up front, so that a long run of
  // them never moves the changes read so far; no more than the account
  // pays for, as each such change takes its per-change price from it.
  const std::uint64_t room = budget.left() / load_budget::kChangeRoad.per_change;
  const auto expected = static_cast<std::size_t>(std::min(change_chunks(bytes, room), room));
  out.changes.reserve(out.changes.size() + expected);
  // That room is backed by pages on one more thread meanwhile, so that the
  // changes made into it take no page faults one page at a time.
  ulno::base::JoinedThread pager;
  if (expected * sizeof(ambrel::change::Change) >= kPagedBytes) {
    const auto* at = reinterpret_cast<const std::byte*>(out.changes.data() + out.changes.size());
    const std::size_t n = expected * sizeof(ambrel::change::Change);
    try {
      pager = ulno::base::JoinedThread([at, n] { ulno::platform::prefault_huge(at, n); });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come with the first writes.
    }
  }
  // A run of change chunks is copied in one block that their changes
  // share: one allocation for them all, not one per change.
  SharedCopy shared;
  if (const auto [len, n] = leading_changes(bytes, room); n >= 2) {
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(len);
    // Backed in one call rather than one page fault per page the copy
    // writes.
    if (len >= kPagedBytes) ulno::platform::prefault_huge(copy.get(), len);
    std::memcpy(copy.get(), bytes.data(), len);
    shared = SharedCopy{bytes.first(len), std::move(copy)};
  }
  parse::Input in(bytes);
  for (std::uint64_t k = 0; !in.is_empty(); ++k) {
    const std::span<const std::uint8_t> at = in.bytes();
    const auto fail = [&](Error e) {
      out.partial = LoadedChanges::Partial{at, std::move(e)};
      return std::move(out);
    };
    if (ulno::platform::cancel_due(k)) return fail(Error::cancelled());
    auto parsed = chunk::Chunk::parse(in, budget);
    if (!parsed) return fail(Error::parse(std::move(parsed).error()));
    if (!parsed->value.checksum_valid()) return fail(Error::bad_checksum());
    in = parsed->rest.reset();
    if (auto ok = append(std::move(parsed->value), encoding, graph, out.changes, budget, shared);
        !ok)
      return fail(std::move(ok).error());
  }
  return out;
}

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph) {
  load_budget::NoteBudget own;
  return load_changes(bytes, encoding, graph, own);
}

}  // namespace ambrel::storage::load
