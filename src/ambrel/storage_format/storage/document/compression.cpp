#include "ambrel/storage_format/storage/document/compression.hpp"

#include <algorithm>
#include <cstring>

#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/invariant.hpp"
#include "platform/deflate.hpp"

namespace ambrel::storage::document::compression {

namespace {

bool any_deflated(const RawColumns& cols) {
  return std::ranges::any_of(cols, [](const auto& c) { return c.spec.deflate(); });
}

// The most bytes a rewritten list of `cols` can take: a count, then per
// column a 32-bit word and a 64-bit length, each in LEB128.
std::size_t list_bound(const RawColumns& cols) {
  return 10 + cols.size() * (5 + 10);
}

}  // namespace

std::expected<RawColumns, ParseError> Decompressing::process(const RawColumns& cols, Bytes data,
                                                             std::vector<std::uint8_t>& out_data,
                                                             std::vector<std::uint8_t>& out_meta,
                                                             std::size_t limit,
                                                             bool (*unread)(columns::ColumnSpec)) {
  auto out = cols.uncompress(data, out_data, limit, unread);
  if (!out) return std::unexpected(std::move(out).error());
  out->write(out_meta);
  return out;
}

std::expected<Uncompressed, ParseError> decompress(const Pieces& p) {
  load_budget::NoteBudget own;
  return decompress(p, own);
}

std::expected<Uncompressed, ParseError> decompress(const Pieces& p, load_budget::NoteBudget& budget,
                                                   Unread unread) {
  if (!any_deflated(p.changes) && !any_deflated(p.ops)) {
    return Uncompressed{std::nullopt, *p.changes.uncompressed(), p.change_data,
                        *p.ops.uncompressed(), p.op_data};
  }
  // The data is inflated straight behind room for the header and both
  // rewritten lists, which are then written to end where the data begins:
  // no column byte is moved after it is inflated.
  const Bytes header = p.chunk.first(static_cast<std::size_t>(p.body_start));
  const Bytes tail = p.chunk.subspan(static_cast<std::size_t>(p.op_data.end),
                                     static_cast<std::size_t>(p.end - p.op_data.end));
  const std::size_t gap = header.size() + list_bound(p.changes) + list_bound(p.ops);
  std::vector<std::uint8_t> data;
  data.reserve(gap + 2 * p.chunk.size());
  data.resize(gap);
  std::vector<std::uint8_t> meta(header.begin(), header.end());

  // One inflate limit for the whole document, within the note's budget;
  // copied columns count too (they are no more than the chunk's size).
  const auto limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(ulno::platform::kInflateLimit, budget.inflate_room()));
  auto changes = Decompressing::process(p.changes, slice(p.chunk, p.change_data), data, meta, limit,
                                        unread.changes);
  if (!changes) return std::unexpected(std::move(changes).error());
  const std::size_t change_len = data.size() - gap;
  const std::size_t left = change_len < limit ? limit - change_len : 0;
  auto ops = Decompressing::process(p.ops, slice(p.chunk, p.op_data), data, meta, left, unread.ops);
  if (!ops) return std::unexpected(std::move(ops).error());
  const std::size_t op_len = data.size() - gap - change_len;
  budget.inflated(change_len + op_len);
  data.insert(data.end(), tail.begin(), tail.end());

  ULNO_ASSERT(meta.size() <= gap, "rewritten column lists longer than their bound");
  const std::size_t offset = gap - meta.size();
  std::memcpy(data.data() + offset, meta.data(), meta.size());
  const std::uint64_t at = meta.size();
  return Uncompressed{Rebuilt(std::move(data), offset), std::move(*changes),
                      Range{at, at + change_len}, std::move(*ops),
                      Range{at + change_len, at + change_len + op_len}};
}

}  // namespace ambrel::storage::document::compression
