// Document chunk writer for tests.
#include "support/document_chunk.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "support/column_cells.hpp"
#include "support/raw_deflate.hpp"

namespace ulno_test::doc {

namespace {

using cells::ActionCol;
using cells::ActorCol;
using cells::ActorIdx;
using cells::add;
using cells::BoolCol;
using cells::Cells;
using cells::DeltaCol;
using cells::key_cells;
using cells::KeyCells;
using cells::MetaCol;
using cells::StrCol;
using cells::UintCol;
using cells::ValueMeta;
using ulno::base::append_sleb128;
using ulno::base::append_uleb128;

// Turns a counter into the signed, always-present cell that the delta columns take.
std::optional<std::int64_t> counter(std::uint64_t c) {
  return static_cast<std::int64_t>(c);
}

// Clears the deflate flag so that a deflated column sorts where its plain word would: 0x5e becomes
// 0x56.
std::uint32_t normal(std::uint32_t word) {
  return word & 0xf7;
}

// The sort is stable, so columns with the same plain word keep their relative order. Extra columns
// are appended last and therefore stay after an encoded column with the same word.
void sort_by_word(std::vector<Column>& cols) {
  std::stable_sort(cols.begin(), cols.end(), [](const Column& a, const Column& b) {
    return normal(a.word) < normal(b.word);
  });
}

// The options of `d` applied to encoded columns.
std::vector<Column> apply_options(std::vector<Column> cols,
                                  const std::set<std::uint32_t>& leave_out,
                                  const std::set<std::uint32_t>& deflate,
                                  const std::map<std::uint32_t, ChunkBytes>& override_bytes,
                                  const std::vector<Column>& extra) {
  // Runs before any deflate flag is set, so leave_out matches plain words.
  std::erase_if(cols, [&](const Column& c) { return leave_out.contains(c.word); });
  // Replaces the bytes of the column with that word. If the encoding dropped the column as
  // all-null, a new one is appended instead.
  for (const auto& [word, bytes] : override_bytes) {
    auto it =
        std::find_if(cols.begin(), cols.end(), [w = word](const Column& c) { return c.word == w; });
    if (it == cols.end()) {
      cols.push_back(Column{word, {}});
      it = cols.end() - 1;
    }
    it->bytes = bytes;
  }
  for (Column& c : cols) {
    if (!deflate.contains(c.word)) continue;
    // Overridden bytes are stored exactly as given, with only the flag set; all other chosen
    // columns are deflated. Example: deflate {0x57} stores word 0x5f with raw DEFLATE bytes.
    if (!override_bytes.contains(c.word)) c.bytes = raw_deflate(c.bytes);
    c.word |= 0x08;
  }
  // Extra columns skip leave_out, override and deflate. They are only sorted into place by their
  // word.
  cols.insert(cols.end(), extra.begin(), extra.end());
  sort_by_word(cols);
  return cols;
}

// Writes only the word and byte length of each column. write_data later emits the bytes from the
// same vector in the same order, so each length matches its data.
void write_list(ChunkBytes& out, const std::vector<Column>& cols) {
  append_uleb128(out, cols.size());
  for (const Column& c : cols) {
    append_uleb128(out, c.word);
    append_uleb128(out, c.bytes.size());
  }
}

void write_data(ChunkBytes& out, const std::vector<Column>& cols) {
  for (const Column& c : cols) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
}

}  // namespace

Scalar str(std::string s) {
  return Scalar{Scalar::Str{ambrel::op_set2::types::CowStr::owned(std::move(s))}};
}

// Uint is written as ULEB, the signed kinds as SLEB, F64 as 8 bytes, and strings, bytes and
// unknown values raw. Null and Boolean write nothing, because the metadata code alone carries
// them.
ChunkBytes value_bytes(const Scalar& v) {
  ChunkBytes out;
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Scalar::Uint>) {
          append_uleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, Scalar::Int> || std::is_same_v<T, Scalar::Counter> ||
                             std::is_same_v<T, Scalar::Timestamp>) {
          append_sleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, Scalar::F64>) {
          // Shifting out the bytes gives little-endian order whatever the host's byte order is.
          const auto bits = std::bit_cast<std::uint64_t>(x.v);
          for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        } else if constexpr (std::is_same_v<T, Scalar::Str>) {
          const std::string_view s = x.v.view();
          out.insert(out.end(), s.begin(), s.end());
        } else if constexpr (std::is_same_v<T, Scalar::Bytes>) {
          out.insert(out.end(), x.v.view().begin(), x.v.view().end());
        } else if constexpr (std::is_same_v<T, Scalar::Unknown>) {
          out.insert(out.end(), x.bytes.view().begin(), x.bytes.view().end());
        }
      },
      v.v);
  return out;
}

// The result is the byte length shifted left by 4, ORed with the type code. Example: str "abc"
// gives 3<<4|6 = 0x36, and true gives 2.
std::uint64_t value_meta(const Scalar& v) {
  // Type codes: 0 null, 1 false, 2 true, 3 uint, 4 int, 5 f64, 6 str,
  // 7 bytes, 8 counter, 9 timestamp; unknown values keep their own.
  std::uint64_t code = 0;
  // Relies on ScalarValue's alternative order as labelled in each case. Any other index leaves
  // code 0, null.
  switch (v.v.index()) {
    case 0:  // Bytes
      code = 7;
      break;
    case 1:  // Str
      code = 6;
      break;
    case 2:  // Int
      code = 4;
      break;
    case 3:  // Uint
      code = 3;
      break;
    case 4:  // F64
      code = 5;
      break;
    case 5:  // Counter
      code = 8;
      break;
    case 6:  // Timestamp
      code = 9;
      break;
    case 7:  // Boolean
      code = std::get<Scalar::Boolean>(v.v).v ? 2 : 1;
      break;
    case 8:  // Unknown
      // Only the low four bits are kept, so an unknown code cannot spill into the length bits.
      code = std::get<Scalar::Unknown>(v.v).type_code & 0x0f;
      break;
    default:  // Null
      break;
  }
  return (static_cast<std::uint64_t>(value_bytes(v).size()) << 4) | code;
}

// Each per-op column gets one cell per op. The successor actor and counter columns get one cell
// per successor, and succ_count tells the reader how to split them: ops with 2 and 0 successors
// give counts [2, 0] and two successor cells.
std::vector<Column> op_columns(const std::vector<Op>& ops) {
  Cells<ActorIdx> obj_actor, key_actor, id_actor, succ_actor;
  Cells<std::uint64_t> obj_ctr, succ_count;
  Cells<std::int64_t> key_ctr, id_ctr, succ_ctr;
  Cells<std::string_view> key_str, mark_name;
  Cells<bool> insert, expand;
  Cells<Action> action;
  Cells<ValueMeta> meta;
  ChunkBytes values;
  for (const Op& op : ops) {
    obj_actor.push_back(op.obj ? std::optional(ActorIdx{op.obj->actor}) : std::nullopt);
    obj_ctr.push_back(op.obj ? std::optional(op.obj->counter) : std::nullopt);
    const KeyCells k = key_cells(op.key, [](std::uint32_t a) { return ActorIdx{a}; });
    key_actor.push_back(k.actor);
    key_ctr.push_back(k.counter);
    key_str.push_back(k.str);
    id_actor.push_back(ActorIdx{op.id.actor});
    id_ctr.push_back(counter(op.id.counter));
    insert.push_back(op.insert);
    action.push_back(op.action);
    meta.push_back(ValueMeta(value_meta(op.value)));
    // Value bytes are concatenated in op order, and each op's metadata length tells how many to
    // take. The column is added only when non-empty, like the all-null columns.
    const ChunkBytes v = value_bytes(op.value);
    values.insert(values.end(), v.begin(), v.end());
    succ_count.push_back(op.succ.size());
    for (const Id& s : op.succ) {
      succ_actor.push_back(ActorIdx{s.actor});
      succ_ctr.push_back(counter(s.counter));
    }
    expand.push_back(op.expand);
    mark_name.push_back(op.mark_name ? std::optional<std::string_view>(*op.mark_name)
                                     : std::nullopt);
  }
  std::vector<Column> out;
  // Columns are added in ascending word order, which is their stored order. apply_options still
  // sorts them.
  add<ActorCol>(out, 0x01, obj_actor);
  add<UintCol>(out, 0x02, obj_ctr);
  add<ActorCol>(out, 0x11, key_actor);
  add<DeltaCol>(out, 0x13, key_ctr);
  add<StrCol>(out, 0x15, key_str);
  add<ActorCol>(out, 0x21, id_actor);
  add<DeltaCol>(out, 0x23, id_ctr);
  add<BoolCol>(out, 0x34, insert);
  add<ActionCol>(out, 0x42, action);
  add<MetaCol>(out, 0x56, meta);
  if (!values.empty()) out.push_back(Column{0x57, values});
  add<UintCol>(out, 0x80, succ_count);
  add<ActorCol>(out, 0x81, succ_actor);
  add<DeltaCol>(out, 0x83, succ_ctr);
  add<BoolCol>(out, 0x94, expand);
  add<StrCol>(out, 0xa5, mark_name);
  return out;
}

// Dependencies are flattened into one column, with dep_count saying how many belong to each
// change.
std::vector<Column> change_columns(const std::vector<ChangeMeta>& changes) {
  Cells<ActorIdx> actor;
  Cells<std::int64_t> seq, max_op, time, deps;
  Cells<std::string_view> message;
  Cells<std::uint64_t> dep_count;
  Cells<ValueMeta> extra_meta;
  ChunkBytes extra;
  for (const ChangeMeta& c : changes) {
    actor.push_back(ActorIdx{c.actor});
    seq.push_back(c.seq);
    max_op.push_back(c.max_op);
    time.push_back(c.time);
    message.push_back(c.message ? std::optional<std::string_view>(*c.message) : std::nullopt);
    dep_count.push_back(c.deps.size());
    for (std::int64_t d : c.deps) deps.push_back(d);
    // Extra bytes always use the bytes code 7: 5 extra bytes give 5<<4|7 = 0x57.
    extra_meta.push_back(ValueMeta((static_cast<std::uint64_t>(c.extra.size()) << 4) | 7));
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
  }
  std::vector<Column> out;
  add<ActorCol>(out, 0x01, actor);
  add<DeltaCol>(out, 0x03, seq);
  add<DeltaCol>(out, 0x13, max_op);
  add<DeltaCol>(out, 0x23, time);
  add<StrCol>(out, 0x35, message);
  add<UintCol>(out, 0x40, dep_count);
  add<DeltaCol>(out, 0x43, deps);
  add<MetaCol>(out, 0x56, extra_meta);
  if (!extra.empty()) out.push_back(Column{0x57, extra});
  return out;
}

// A raw column list bypasses encoding and every option. Encoded change columns take only the
// deflate option.
ChunkBytes document_body(const Document& d) {
  const std::vector<Column> change_cols =
      d.raw_change_columns
          ? *d.raw_change_columns
          : apply_options(change_columns(d.changes), {}, d.deflate_changes, {}, {});
  const std::vector<Column> op_cols = d.raw_op_columns
                                          ? *d.raw_op_columns
                                          : apply_options(op_columns(d.ops), d.leave_out, d.deflate,
                                                          d.override_bytes, d.extra_op_columns);
  ChunkBytes out;
  // Each actor id is prefixed with its length. Heads are 32-byte hashes written without per-hash
  // lengths.
  append_uleb128(out, d.actors.size());
  for (const ChunkBytes& a : d.actors) {
    append_uleb128(out, a.size());
    out.insert(out.end(), a.begin(), a.end());
  }
  append_uleb128(out, d.heads.size());
  for (const auto& h : d.heads) out.insert(out.end(), h.begin(), h.end());
  // Both column lists come before both data areas, and change columns precede op columns in each.
  write_list(out, change_cols);
  write_list(out, op_cols);
  write_data(out, change_cols);
  write_data(out, op_cols);
  // Head indexes are written without a count of their own. Nothing checks their number against
  // heads.
  if (d.head_indexes) {
    for (std::uint64_t i : *d.head_indexes) append_uleb128(out, i);
  }
  out.insert(out.end(), d.trailing.begin(), d.trailing.end());
  return out;
}

ChunkBytes document_chunk(const Document& d) {
  // Type 0 marks the chunk as a document.
  return chunk(0, document_body(d));
}

}  // namespace ulno_test::doc
