// Hostile note shapes, each column written from its runs.
#include "support/hostile_notes.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "support/bundle_chunk.hpp"
#include "support/column_cells.hpp"
#include "support/document_chunk.hpp"
#include "support/raw_deflate.hpp"
#include "support/sealer.hpp"
#include "tressel/encoder.hpp"
#include "tressel/run.hpp"

namespace ulno_test::hostile {

// A named namespace: the support library compiles as one unit.
namespace hostile_columns {

// The column encoders (ActorCol, DeltaCol, ...), ActorIdx, ValueMeta, Action.
using namespace cells;
using doc::Column;
using Columns = std::vector<Column>;
template <class C>
using Runs = std::initializer_list<tressel::Run<typename C::Value>>;

constexpr ActorIdx kAuthor{0};
// The metadata of true (type code 2, no bytes), of a null or a make op (0),
// and of a one-byte string (length 1, type code 6).
const ValueMeta kTrue(2);
const ValueMeta kNull(0);
const ValueMeta kOneByteStr((1 << 4) | 6);

// Appends the column of `runs` under `word` through C's encoder state; a
// column of nothing but nulls (booleans: false) is left out unless `always`,
// as the plain writers leave it out. Runs of no items add nothing.
template <class C>
void col(Columns& out, std::uint32_t word, Runs<C> runs, bool always = false) {
  using T = typename C::Value;
  ChunkBytes bytes;
  typename C::State state;
  tressel::encoder::VecWriter<T> w(bytes);
  for (const tressel::Run<T>& r : runs) state.append_chunk(w, r);
  if (!always && bytes.empty() && state.holds_no_value()) return;
  state.flush(w);
  out.push_back(Column{word, std::move(bytes)});
}

// n - k, or 0 when k > n: the count of a run that shorter shapes lack.
std::uint64_t less(std::uint64_t n, std::uint64_t k) {
  return n > k ? n - k : 0;
}
std::int64_t i64(std::uint64_t n) {
  return static_cast<std::int64_t>(n);
}

ChunkBytes actor() {
  return ChunkBytes(16, kHostileActor);
}

ChangeBody change_of(Columns cols, std::uint64_t padding) {
  ChangeBody b;
  b.actor = actor();
  b.time = 0;
  for (Column& c : cols) b.columns.emplace_back(c.word, std::move(c.bytes));
  b.extra = ChunkBytes(padding, 0);
  return b;
}

std::array<std::uint8_t, 32> change_hash(const ChangeBody& b) {
  return sha256_of(hashed_bytes(1, change_body(b)));
}

// The change columns of a bundle of n changes, one after another by the
// author: change i has seq and start op first + i and ends at op first + i
// + ops - 1 (ops: the first change's op count; later changes have one
// each). `chain`: each depends on the change before, the first on the
// bundle's one outside dependency.
Columns bundle_changes(std::uint64_t n, std::uint64_t first, std::uint64_t ops, bool chain,
                       std::uint64_t padding) {
  Columns cc;
  col<ActorCol>(cc, 0x01, {{n, kAuthor}});
  col<DeltaCol>(cc, 0x03, {{1, i64(first)}, {n - 1, 1}});
  col<DeltaCol>(cc, 0x13, {{1, i64(first)}, {n - 1, 1}});
  col<DeltaCol>(cc, 0x23, {{1, i64(first + ops - 1)}, {n - 1, 1}});
  col<DeltaCol>(cc, 0x33, {{n, 0}});
  col<UintCol>(cc, 0x50, {{n, chain ? 1 : 0}});
  // Dependency indexes n (the outside hash), 0, 1, ..., n - 2.
  if (chain) col<DeltaCol>(cc, 0x53, {{1, i64(n)}, {n > 1 ? 1u : 0u, -i64(n)}, {less(n, 2), 1}});
  col<UintCol>(cc, 0x60, {{1, padding}, {n - 1, 0}});
  if (padding > 0) cc.push_back(Column{0x67, ChunkBytes(padding, 0)});
  return cc;
}

ChunkBytes bundle_of(Columns changes, Columns ops,
                     std::vector<std::array<std::uint8_t, 32>> deps = {}) {
  bundle::Bundle b;
  b.deps = std::move(deps);
  b.actors = {actor()};
  b.change_columns = std::move(changes);
  b.op_columns = std::move(ops);
  return bundle::bundle_chunk(b);
}

// The op ids of a bundle's n ops from counter `first`: 21 and 23.
void id_columns(Columns& ops, std::uint64_t n, std::uint64_t first) {
  col<ActorCol>(ops, 0x21, {{n, kAuthor}});
  col<DeltaCol>(ops, 0x23, {{1, i64(first)}, {n - 1, 1}});
}

// Which key sets of a run have a predecessor: none, every one but the
// first, or all.
enum class Preds : std::uint8_t { None, AfterFirst, All };

// With `text`, op `first` making the note's text at the root key "text";
// then n ops setting the root key "k" to true. Change columns, or with
// `ids` a bundle's. A key set with a predecessor is over the op before it.
Columns key_set_ops(std::uint64_t n, std::uint64_t first, bool ids, Preds preds, bool text) {
  const std::uint64_t t = text ? 1 : 0;
  Columns ops;
  col<StrCol>(ops, 0x15, {{t, "text"}, {n, "k"}});
  if (ids) id_columns(ops, t + n, first);
  col<BoolCol>(ops, 0x34, {{t + n, false}}, true);
  col<ActionCol>(ops, 0x42, {{t, Action::MakeText}, {n, Action::Set}});
  col<MetaCol>(ops, 0x56, {{t, kNull}, {n, kTrue}});
  const std::uint64_t bare = preds == Preds::None ? n : preds == Preds::AfterFirst ? 1 : 0;
  col<UintCol>(ops, 0x70, {{t + bare, 0}, {n - bare, 1}});
  col<ActorCol>(ops, 0x71, {{n - bare, kAuthor}});
  col<DeltaCol>(ops, 0x73,
                {{n > bare ? 1u : 0u, i64(first + t + bare - 1)}, {less(n, bare + 1), 1}});
  return ops;
}

// A document of the author's one change (seq 1, ops 1..max_op, time 0),
// the change whose rebuilt chunk hashes to `head`, `padding` zero bytes its
// extra bytes (stored deflated); the op columns are the caller's to add.
doc::Document one_change_document(const std::array<std::uint8_t, 32>& head, std::uint64_t max_op,
                                  std::uint64_t padding) {
  doc::Document d;
  d.actors = {actor()};
  d.heads = {head};
  d.head_indexes = std::vector<std::uint64_t>{0};
  Columns& cc = d.raw_change_columns.emplace();
  col<ActorCol>(cc, 0x01, {{1, kAuthor}});
  col<DeltaCol>(cc, 0x03, {{1, 1}});
  col<DeltaCol>(cc, 0x13, {{1, i64(max_op)}});
  col<DeltaCol>(cc, 0x23, {{1, 0}});
  col<UintCol>(cc, 0x40, {{1, 0}});
  col<MetaCol>(cc, 0x56, {{1, ValueMeta((padding << 4) | 7)}});
  if (padding > 0) cc.push_back(Column{0x57 | 0x08, raw_deflate(ChunkBytes(padding, 0))});
  return d;
}

}  // namespace hostile_columns

using namespace hostile_columns;

ChunkBytes key_sets(std::uint64_t n, std::uint64_t padding, bool wrong_head) {
  // The change as a change chunk, for its hash.
  Columns change_ops = key_set_ops(n, 1, false, Preds::AfterFirst, true);
  std::array<std::uint8_t, 32> head = change_hash(change_of(std::move(change_ops), padding));
  if (wrong_head) head[0] ^= 0xff;
  doc::Document d = one_change_document(head, n + 1, padding);
  // Rows by key: the key sets (ops 2..n+1, op i's successor op i+1), then
  // the text (op 1).
  Columns& ops = d.raw_op_columns.emplace();
  col<StrCol>(ops, 0x15, {{n, "k"}, {1, "text"}});
  col<ActorCol>(ops, 0x21, {{n + 1, kAuthor}});
  col<DeltaCol>(ops, 0x23, {{1, 2}, {n - 1, 1}, {1, -i64(n)}});
  col<ActionCol>(ops, 0x42, {{n, Action::Set}, {1, Action::MakeText}});
  col<MetaCol>(ops, 0x56, {{n, kTrue}, {1, kNull}});
  col<UintCol>(ops, 0x80, {{n - 1, 1}, {2, 0}});
  col<ActorCol>(ops, 0x81, {{n - 1, kAuthor}});
  col<DeltaCol>(ops, 0x83, {{n > 1 ? 1u : 0u, 3}, {less(n, 2), 1}});
  return doc::document_chunk(d);
}

ChunkBytes make_maps(std::uint64_t n, Form form, std::uint64_t padding) {
  const bool bundle = form == Form::Bundle;
  Columns ops;
  col<ActorCol>(ops, 0x01, {{2, std::nullopt}, {n, kAuthor}});
  if (bundle) {
    col<DeltaCol>(ops, 0x03, {{2, std::nullopt}, {1, 2}, {n - 1, 0}});
  } else {
    col<UintCol>(ops, 0x02, {{2, std::nullopt}, {n, 2}});
  }
  col<ActorCol>(ops, 0x11, {{3, std::nullopt}, {n - 1, kAuthor}});
  // The head (0), then ops 3, 4, ..., n + 1.
  col<DeltaCol>(ops, 0x13, {{2, std::nullopt}, {1, 0}, {n > 1 ? 1u : 0u, 3}, {less(n, 2), 1}});
  col<StrCol>(ops, 0x15, {{1, "text"}, {1, "l"}, {n, std::nullopt}});
  if (bundle) id_columns(ops, n + 2, 1);
  col<BoolCol>(ops, 0x34, {{2, false}, {n, true}}, true);
  col<ActionCol>(ops, 0x42, {{1, Action::MakeText}, {1, Action::MakeList}, {n, Action::MakeMap}});
  col<MetaCol>(ops, 0x56, {{n + 2, kNull}});
  col<UintCol>(ops, 0x70, {{n + 2, 0}});
  if (bundle) return bundle_of(bundle_changes(1, 1, n + 2, false, padding), std::move(ops));
  return compressed_change_chunk(change_body(change_of(std::move(ops), padding)));
}

ChunkBytes nested_maps(std::uint64_t n, std::uint64_t padding) {
  Columns ops;
  col<ActorCol>(ops, 0x01, {{2, std::nullopt}, {n - 1, kAuthor}});
  // Maps 2, 3, ..., n hold the next.
  col<DeltaCol>(ops, 0x03, {{2, std::nullopt}, {n > 1 ? 1u : 0u, 2}, {less(n, 2), 1}});
  col<StrCol>(ops, 0x15, {{1, "text"}, {n, "m"}});
  id_columns(ops, n + 1, 1);
  col<BoolCol>(ops, 0x34, {{n + 1, false}}, true);
  col<ActionCol>(ops, 0x42, {{1, Action::MakeText}, {n, Action::MakeMap}});
  col<MetaCol>(ops, 0x56, {{n + 1, kNull}});
  col<UintCol>(ops, 0x70, {{n + 1, 0}});
  return bundle_of(bundle_changes(1, 1, n + 1, false, padding), std::move(ops));
}

std::string mark_name(std::size_t bytes) {
  std::string out(bytes, 'a');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (char& c : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>('a' + (x >> 33) % 26);
  }
  return out;
}

ChunkBytes marks(std::uint64_t n, std::size_t name_bytes, std::uint64_t padding) {
  const std::string name = mark_name(name_bytes);
  Columns ops;
  col<ActorCol>(ops, 0x01, {{1, std::nullopt}, {n + 1, kAuthor}});
  col<UintCol>(ops, 0x02, {{1, std::nullopt}, {n + 1, 1}});
  col<ActorCol>(ops, 0x11, {{2, std::nullopt}, {n, kAuthor}});
  // "a" after the head (0), every mark after "a" (op 2).
  col<DeltaCol>(ops, 0x13, {{1, std::nullopt}, {1, 0}, {1, 2}, {n - 1, 0}});
  col<StrCol>(ops, 0x15, {{1, "text"}, {n + 1, std::nullopt}});
  col<BoolCol>(ops, 0x34, {{1, false}, {n + 1, true}}, true);
  col<ActionCol>(ops, 0x42, {{1, Action::MakeText}, {1, Action::Set}, {n, Action::Mark}});
  col<MetaCol>(ops, 0x56, {{1, kNull}, {1, kOneByteStr}, {n, kTrue}});
  ops.push_back(Column{0x57, ChunkBytes{'a'}});
  col<UintCol>(ops, 0x70, {{n + 2, 0}});
  col<StrCol>(ops, 0xa5, {{2, std::nullopt}, {n, name}});
  return compressed_change_chunk(change_body(change_of(std::move(ops), padding)));
}

ChunkBytes waiting_bundle(std::uint64_t n, std::uint64_t padding) {
  // The author's first change, which no chunk holds: it makes the text.
  const std::array<std::uint8_t, 32> missing =
      change_hash(change_of(key_set_ops(0, 1, false, Preds::None, true), 0));
  return bundle_of(bundle_changes(n, 2, 1, true, padding),
                   key_set_ops(n, 2, true, Preds::AfterFirst, false), {missing});
}

ChunkBytes independent_bundle(std::uint64_t n, std::uint64_t padding) {
  return bundle_of(bundle_changes(n + 1, 1, 1, false, padding),
                   key_set_ops(n, 1, true, Preds::None, true));
}

ChunkBytes key_sets_then_maps(std::uint64_t sets, std::uint64_t maps, std::uint64_t chunks) {
  ChunkBytes out = key_sets(sets);
  // The document's one change as a change chunk: the first change's
  // dependency.
  std::array<std::uint8_t, 32> dep =
      change_hash(change_of(key_set_ops(sets, 1, false, Preds::AfterFirst, true), 0));
  std::uint64_t start = sets + 2;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint64_t m = maps / chunks + (i < maps % chunks ? 1 : 0);
    const std::string list = "l" + std::to_string(i);
    Columns ops;
    col<ActorCol>(ops, 0x01, {{1, std::nullopt}, {m, kAuthor}});
    col<UintCol>(ops, 0x02, {{1, std::nullopt}, {m, start}});
    col<ActorCol>(ops, 0x11, {{2, std::nullopt}, {less(m, 1), kAuthor}});
    // The list's head (0), then ops start + 1, start + 2, ...
    col<DeltaCol>(ops, 0x13,
                  {{1, std::nullopt}, {1, 0}, {m > 1 ? 1u : 0u, i64(start + 1)}, {less(m, 2), 1}});
    col<StrCol>(ops, 0x15, {{1, list}, {m, std::nullopt}});
    col<BoolCol>(ops, 0x34, {{1, false}, {m, true}}, true);
    col<ActionCol>(ops, 0x42, {{1, Action::MakeList}, {m, Action::MakeMap}});
    col<MetaCol>(ops, 0x56, {{m + 1, kNull}});
    col<UintCol>(ops, 0x70, {{m + 1, 0}});
    ChangeBody b = change_of(std::move(ops), 0);
    b.deps = {dep};
    b.seq = i + 2;
    b.start_op = start;
    const ChunkBytes body = change_body(b);
    dep = sha256_of(hashed_bytes(1, body));
    const ChunkBytes c = chunk(1, body);
    out.insert(out.end(), c.begin(), c.end());
    start += m + 1;
  }
  return out;
}

ChunkBytes key_sets_then_padding(std::uint64_t sets, std::uint64_t padding) {
  ChunkBytes out = key_sets(sets);
  ChangeBody b = change_of({}, padding);
  b.deps = {change_hash(change_of(key_set_ops(sets, 1, false, Preds::AfterFirst, true), 0))};
  b.seq = 2;
  b.start_op = sets + 2;
  const ChunkBytes c = chunk(1, change_body(b));
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::string large_catalog(std::size_t entries, std::size_t name_bytes) {
  ulno_protocol::attachments_catalog::Catalog catalog;
  ulno_protocol::attachments_catalog::AttachmentMeta meta;
  meta.content_type = "image/png";
  meta.size = 1;
  meta.created_at = 1;
  for (std::size_t i = 0; i < entries; ++i) {
    meta.filename = mark_name(name_bytes);
    meta.filename.back() = static_cast<char>('a' + i % 26);
    catalog.emplace(ulno::base::to_hex(numbered_attachment_id(static_cast<std::uint32_t>(i + 1))),
                    meta);
  }
  return catalog_json(catalog);
}

// ---- long texts ---------------------------------------------------------------

namespace text_columns {

// The metadata and bytes of the text's elements after the one that makes
// it, in list order.
struct TextValues {
  std::vector<tressel::Run<ValueMeta>> metas;
  ChunkBytes bytes;
  std::uint64_t m = 0;  // elements
};

ValueMeta str_meta(std::size_t len) {
  return ValueMeta((static_cast<std::uint64_t>(len) << 4) | 6);
}

TextValues text_values(const TextShape& shape) {
  TextValues v;
  const auto one = [&v](const std::string& s) {
    if (s.empty()) return;
    v.metas.push_back({1, str_meta(s.size())});
    v.bytes.insert(v.bytes.end(), s.begin(), s.end());
    v.m += 1;
  };
  one(shape.prefix);
  if (shape.n > 0) {
    v.metas.push_back({shape.n, shape.piece ? str_meta(shape.piece->size()) : kNull});
    if (shape.piece) {
      v.bytes.reserve(v.bytes.size() + shape.n * shape.piece->size() + shape.suffix.size());
      for (std::uint64_t i = 0; i < shape.n; ++i)
        v.bytes.insert(v.bytes.end(), shape.piece->begin(), shape.piece->end());
    }
    v.m += shape.n;
  }
  one(shape.suffix);
  return v;
}

// The columns a change chunk and a document share for the text's ops.
void text_op_columns(Columns& ops, const TextValues& v, bool document) {
  const std::uint64_t m = v.m;
  col<ActorCol>(ops, 0x01, {{1, std::nullopt}, {m, kAuthor}});
  col<UintCol>(ops, 0x02, {{1, std::nullopt}, {m, 1}});
  col<ActorCol>(ops, 0x11, {{2, std::nullopt}, {m - 1, kAuthor}});
  // The head (0), then ops 2, 3, ..., m.
  col<DeltaCol>(ops, 0x13, {{1, std::nullopt}, {1, 0}, {m > 1 ? 1u : 0u, 2}, {less(m, 2), 1}});
  col<StrCol>(ops, 0x15, {{1, "text"}, {m, std::nullopt}});
  if (document) id_columns(ops, m + 1, 1);
  col<BoolCol>(ops, 0x34, {{1, false}, {m, true}}, true);
  col<ActionCol>(ops, 0x42, {{1, Action::MakeText}, {m, Action::Set}});
  std::vector<tressel::Run<ValueMeta>> metas = {{1, kNull}};
  metas.insert(metas.end(), v.metas.begin(), v.metas.end());
  {
    ChunkBytes bytes;
    MetaCol::State state;
    tressel::encoder::VecWriter<ValueMeta> w(bytes);
    for (const auto& r : metas) state.append_chunk(w, r);
    state.flush(w);
    ops.push_back(Column{0x56, std::move(bytes)});
  }
  if (!v.bytes.empty()) {
    // Stored deflated in the document: a long text of repeated pieces is a
    // small note.
    if (document) {
      ops.push_back(Column{0x57 | 0x08, raw_deflate(v.bytes)});
    } else {
      ops.push_back(Column{0x57, v.bytes});
    }
  }
  col<UintCol>(ops, document ? 0x80 : 0x70, {{m + 1, 0}});
}

}  // namespace text_columns

using namespace text_columns;

ChunkBytes text_elements(const TextShape& shape) {
  const TextValues v = text_values(shape);
  Columns change_ops;
  text_op_columns(change_ops, v, false);
  doc::Document d =
      one_change_document(change_hash(change_of(std::move(change_ops), 0)), v.m + 1, 0);
  text_op_columns(d.raw_op_columns.emplace(), v, true);
  return doc::document_chunk(d);
}

std::string text_of(const TextShape& shape) {
  std::string out = shape.prefix;
  const std::string_view each = shape.piece ? std::string_view(*shape.piece) : "\xEF\xBF\xBC";
  out.reserve(out.size() + shape.n * each.size() + shape.suffix.size());
  for (std::uint64_t i = 0; i < shape.n; ++i) out.append(each);
  return out + shape.suffix;
}

}  // namespace ulno_test::hostile
