/*
 * Turns a buffer of saved chunks into engine changes, one chunk at a time. load_changes parses
 * each chunk, checks its checksum and passes it to append, which sends a document chunk to
 * append_document and any other chunk to append_changes. A chunk's changes reach the output only
 * when the whole chunk loads. On the first failure the loop stops and returns the changes gathered
 * so far, together with the error and the bytes from the failing chunk's start.
 */
#include "ambrel/storage/load/load_changes.hpp"

#include <algorithm>
#include <expected>
#include <utility>

#include "ambrel/storage/bundle/to_changes.hpp"
#include "ambrel/storage/chunk.hpp"
#include "ambrel/storage/document.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::load {

namespace {

using Changes = std::vector<ambrel::change::Change>;

// Rebuilds a document's changes only when one of its heads is missing from the graph. A document
// with no heads, or whose heads are all known, adds nothing. When it is rebuilt, every rebuilt
// change is appended.
std::expected<void, Error> append_document(const document::Document& doc,
                                           types::TextEncoding encoding,
                                           const change_graph::ChangeGraph& graph, Changes& out) {
  const auto heads = doc.heads();
  const auto known = [&](const types::ChangeHash& h) { return graph.node(h).has_value(); };
  if (heads.empty() || std::ranges::all_of(heads, known)) return {};
  auto rebuilt = doc.reconstruct_changes(encoding);
  if (!rebuilt) return std::unexpected(Error::inflate_document(std::move(rebuilt).error()));
  std::ranges::move(*rebuilt, std::back_inserter(out));
  return {};
}

// The changes of one parsed chunk, appended to `out` only when all of them
// load.
std::expected<void, Error> append(chunk::Chunk&& c, types::TextEncoding encoding,
                                  const change_graph::ChangeGraph& graph, Changes& out) {
  if (const auto* doc = c.document()) return append_document(*doc, encoding, graph, out);
  return append_changes(std::move(c).variant(), out);
}

}  // namespace

std::expected<void, Error> append_changes(chunk::Chunk::Variant v, Changes& out) {
  // A bundle is made owned, verified and then turned into changes; either failure returns before
  // out is touched.
  if (auto* b = std::get_if<bundle::UnverifiedBundle>(&v)) {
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
  // A compressed change keeps its own copy of the compressed bytes beside the inflated change it
  // carries; a plain change keeps none.
  std::optional<std::vector<std::uint8_t>> compressed;
  change::Change* stored = std::get_if<change::Change>(&v);
  if (stored == nullptr) {
    auto& z = std::get<chunk::Chunk::CompressedChange>(v);
    compressed.emplace(z.compressed.begin(), z.compressed.end());
    stored = &z.change;
  }
  std::uint64_t n = 0;
  auto verified = std::move(*stored).into_owned().verify_ops(n);
  if (!verified) return std::unexpected(Error::invalid_change_columns(std::move(verified).error()));
  out.emplace_back(std::move(*verified), std::move(compressed));
  return {};
}

LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph) {
  LoadedChanges out;
  parse::Input in(bytes);
  for (std::uint64_t k = 0; !in.is_empty(); ++k) {
    const std::span<const std::uint8_t> at = in.bytes();
    // Each failure goes through fail, which records where the failing chunk began and why, and
    // gives back the changes of the chunks before it.
    const auto fail = [&](Error e) {
      out.partial = LoadedChanges::Partial{at, std::move(e)};
      return std::move(out);
    };
    // Before each chunk, asks whether a cancel is due, with the chunk count k.
    if (ulno::platform::cancel_due(k)) return fail(Error::cancelled());
    auto parsed = chunk::Chunk::parse(in);
    if (!parsed) return fail(Error::parse(std::move(parsed).error()));
    // A chunk that parses but whose checksum does not match is refused before any of its content
    // is used.
    if (!parsed->value.checksum_valid()) return fail(Error::bad_checksum());
    in = parsed->rest.reset();
    if (auto ok = append(std::move(parsed->value), encoding, graph, out.changes); !ok)
      return fail(std::move(ok).error());
  }
  return out;
}

}  // namespace ambrel::storage::load
