// The slots of the small changes.
#include "ambrel/changes/op_set2/change/collector/slots.hpp"

#include "ambrel/changes/op_set2/change/collector/small_columns.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>
#include <variant>

#include "ambrel/values/op_set2/meta.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

using small_columns::encode_flags;
using small_columns::encode_small;
using storage::parse::Range;

// The change-local number of an actor index.
types::ActorIdx local(std::uint32_t a, std::span<const std::optional<std::uint32_t>> mapping) {
  // Every actor a written op names needs a change-local number; a missing one stops at this
  // assertion rather than writing a wrong index.
  ULNO_ASSERT(a < mapping.size() && mapping[a],
              "assertion failed: actor has no change-local number");
  return types::ActorIdx{*mapping[a]};
}

// The value's bytes as a view of column bytes, when the scalar borrows them.
std::optional<std::span<const std::uint8_t>> borrowed_raw(const types::ScalarValue& v) {
  using S = types::ScalarValue;
  // Only scalars that borrow their bytes, from views not owned, give a span here. Owned strings
  // and bytes, and every other kind of value, return nullopt, so put_fields serializes them into
  // number_ instead.
  if (const auto* s = std::get_if<S::Str>(&v.v); s && !s->v.is_owned()) {
    const std::string_view t = s->v.view();
    return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }
  if (const auto* b = std::get_if<S::Bytes>(&v.v); b && !b->v.is_owned()) return b->v.view();
  if (const auto* u = std::get_if<S::Unknown>(&v.v); u && !u->bytes.is_owned())
    return u->bytes.view();
  return std::nullopt;
}

// The bits of a record's flags byte, in the layout the header describes.
constexpr std::uint8_t kInsert = 0x01;
constexpr std::uint8_t kExpand = 0x02;
constexpr std::uint8_t kMapKey = 0x04;
constexpr std::uint8_t kMark = 0x08;
constexpr std::uint8_t kValueAddress = 0x10;
constexpr std::uint8_t kKeyAddress = 0x20;
constexpr std::uint8_t kMarkAddress = 0x40;
constexpr std::uint8_t kObject = 0x80;

// Text and bytes at most this long are copied into the record.
constexpr std::size_t kInline = 16;
// The most bytes an unsigned LEB128 of 64 bits takes (ceil(64 / 7) = 10), used as the room any
// record number may need.
constexpr std::size_t kLeb = 10;

// Text written as a record holds it: by address when it is borrowed and
// long, else copied.
struct Text {
  std::span<const std::uint8_t> bytes;
  bool by_address = false;

  static Text of(std::span<const std::uint8_t> b, bool borrowed) {
    // Only borrowed text longer than kInline goes by address. A borrowed 20-byte key stores its
    // length and an 8-byte pointer; a borrowed 16-byte key, or any owned one, is copied, since
    // owned bytes may not outlive the record.
    return Text{b, borrowed && b.size() > kInline};
  }
  static Text of(const types::CowStr& s) {
    const std::string_view v = s.view();
    return of(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()), !s.is_owned());
  }
  // An upper bound, not the exact size: the length LEB may take fewer than kLeb bytes.
  std::size_t room() const noexcept {
    return kLeb + (by_address ? sizeof(const std::uint8_t*) : bytes.size());
  }
  std::uint8_t* put(std::uint8_t* p) const noexcept {
    p = ulno::base::put_uleb128(p, bytes.size());
    if (by_address) {
      const std::uint8_t* at = bytes.data();
      std::memcpy(p, &at, sizeof at);
      return p + sizeof at;
    }
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
  }
};

// The records' own numbers, written by put_uleb128: mostly one byte.
[[gnu::always_inline]] inline std::uint64_t get_uleb(const std::uint8_t*& p) noexcept {
  // Most record numbers are below 0x80, so one byte is read without entering the loop.
  if (*p < 0x80) return *p++;
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t b = *p++;
    v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}
// The counter is read in its own statement because the order in which function arguments are
// evaluated is unspecified; put_id writes the counter first, then the actor.
[[gnu::always_inline]] inline types::OpId get_id(const std::uint8_t*& p) noexcept {
  const auto counter = static_cast<std::uint32_t>(get_uleb(p));
  return types::OpId(counter, static_cast<std::uint32_t>(get_uleb(p)));
}
std::uint8_t* put_id(std::uint8_t* p, types::OpId id) noexcept {
  return ulno::base::put_uleb128(ulno::base::put_uleb128(p, id.counter()), id.actor());
}
// With by_address the span points at the bytes whose address the record holds; otherwise it points
// into the record itself, just past the length.
std::span<const std::uint8_t> get_text(const std::uint8_t*& p, bool by_address) noexcept {
  const auto n = static_cast<std::size_t>(get_uleb(p));
  const std::uint8_t* at = p;
  if (by_address) {
    std::memcpy(&at, p, sizeof at);
    p += sizeof at;
  } else {
    p += n;
  }
  return std::span(at, n);
}
std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

void Slots::reserve(std::size_t n) {
  // A new block is taken when the room is short, or when offset_ has passed the first 2^16 bytes
  // of an oversized block, since a reference can't hold a larger offset.
  if (left_ >= n && offset_ < kBlock) return;
  // Block numbers stop at kMaxBlocks - 1, so no reference can equal kEmpty.
  if (blocks_.size() >= kMaxBlocks) throw std::bad_alloc();
  const std::size_t size = std::max(n, kBlock);
  blocks_.reserve(blocks_.size() + 1);
  // The bytes are left uninitialized; read only decodes bytes that put_fields wrote.
  blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
  next_ = blocks_.back().get();
  offset_ = 0;
  left_ = size;
}

// The builder's fields are read in place, and its own pred list is the one written.
bool Slots::put(std::size_t at, op::OpBuilder&& op) {
  return put_fields(at, op, op.pred);
}

bool Slots::put(std::size_t at, const op::Op& row, std::span<const types::OpId> preds) {
  return put_fields(at, row, preds);
}

namespace {

// A delete's fields, by the names put_fields reads.
struct DeleteFields {
  const types::ObjId& obj;
  const types::KeyRef& key;
  const types::ScalarValue& value;
  std::optional<types::CowStr> mark_name;
  types::Action action = types::Action::Delete;
  bool insert = false;
  bool expand = false;
};

}  // namespace

bool Slots::put_delete(std::size_t at, const types::ObjId& obj, const types::KeyRef& key,
                       std::span<const types::OpId> preds) {
  // A default ScalarValue is written as the delete's value; being static, it outlives the
  // reference DeleteFields holds to it.
  static const types::ScalarValue kNoValue{};
  return put_fields(
      at, DeleteFields{.obj = obj, .key = key, .value = kNoValue, .mark_name = std::nullopt},
      preds);
}

template <class Src>
bool Slots::put_fields(std::size_t at, const Src& op, std::span<const types::OpId> preds) {
  // A filled slot keeps its first op: nothing is written and no room is taken.
  if (refs_[at] != kEmpty) return false;
  std::uint8_t flags = 0;
  if (op.insert) flags |= kInsert;
  if (op.expand) flags |= kExpand;
  // The root costs no object bytes, only the absence of flag 80.
  if (!op.obj.is_root()) flags |= kObject;
  const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v);
  Text key;
  if (m != nullptr) {
    flags |= kMapKey;
    key = Text::of(m->key);
    if (key.by_address) flags |= kKeyAddress;
  }
  Text value;
  // Values serialized into number_ are never put by address, since number_ is reused by the next
  // put.
  if (auto raw = borrowed_raw(op.value)) {
    value = Text::of(*raw, true);
    if (value.by_address) flags |= kValueAddress;
  } else {
    number_.clear();
    op.value.append_raw(number_);
    value = Text::of(number_, false);
  }
  Text mark;
  if (op.mark_name) {
    flags |= kMark;
    mark = Text::of(*op.mark_name);
    if (mark.by_address) flags |= kMarkAddress;
  }
  // An upper bound on the record: two header bytes, kLeb per number or id, and each text's room.
  // The bound is reserved before writing, so the writes below stay within the current block.
  std::size_t room = 2 + 4 * kLeb + value.room() + kLeb;
  if (m != nullptr) room += key.room();
  if (op.mark_name) room += mark.room();
  // A pred takes at most 10 bytes; a count that could not be held fails
  // as an allocation does.
  if (preds.size() > (SIZE_MAX - room) / kLeb) throw std::bad_alloc();
  room += preds.size() * kLeb;
  reserve(room);

  std::uint8_t* p = next_;
  *p++ = static_cast<std::uint8_t>(op.action);
  *p++ = flags;
  if (!op.obj.is_root()) p = put_id(p, op.obj.id);
  if (m != nullptr) {
    p = key.put(p);
  } else {
    p = put_id(p, std::get<types::KeyRef::Seq>(op.key.v).elem.id);
  }
  p = ulno::base::put_uleb128(p, meta::ValueMeta::from(op.value).word());
  p = value.put(p);
  p = ulno::base::put_uleb128(p, preds.size());
  for (const types::OpId id : preds) p = put_id(p, id);
  if (op.mark_name) p = mark.put(p);
  // Example: a record at offset 300 of the third block (index 2) gets 2 * 65536 + 300 = 131372.
  // reserve keeps offset_ below 2^16, so it fits the low bits.
  refs_[at] = static_cast<std::uint32_t>((blocks_.size() - 1) << kOffsetBits | offset_);
  // The cursor advances by the bytes actually written, not by the reserved room, so the next
  // record follows right behind.
  const auto used = static_cast<std::size_t>(p - next_);
  left_ -= used;
  offset_ += used;
  next_ = p;
  return true;
}

// Decodes each record in the exact order put_fields wrote it. Preds go into the one shared
// out.preds, with preds_at marking each op's start, so the spans from preds_of hold only until out
// is read into again.
void Slots::read(std::size_t begin, std::size_t end, SlotOps& out) const {
  out.ops.resize(end - begin);
  out.preds.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t* p = record(refs_[i]);
    SlotOp& s = out.ops[i - begin];
    s.action = static_cast<types::Action>(*p++);
    const std::uint8_t flags = *p++;
    s.insert = (flags & kInsert) != 0;
    s.expand = (flags & kExpand) != 0;
    s.map_key = (flags & kMapKey) != 0;
    s.has_mark = (flags & kMark) != 0;
    s.obj = (flags & kObject) != 0 ? types::ObjId{get_id(p)} : types::ObjId::root();
    if (s.map_key) {
      s.key = as_text(get_text(p, (flags & kKeyAddress) != 0));
      // Map-key ops get the head as their element, so the is_head checks made by later readers see
      // no actor to name.
      s.elem = types::ElemId::head();
    } else {
      s.key = {};
      s.elem = types::ElemId{get_id(p)};
    }
    s.meta = get_uleb(p);
    s.raw = get_text(p, (flags & kValueAddress) != 0);
    s.pred_count = static_cast<std::size_t>(get_uleb(p));
    s.preds_at = out.preds.size();
    for (std::size_t k = 0; k < s.pred_count; ++k) out.preds.push_back(get_id(p));
    s.mark_name =
        s.has_mark ? as_text(get_text(p, (flags & kMarkAddress) != 0)) : std::string_view();
  }
}

// A change of one op, the most common by far (a keystroke), written
// without the column encoders: each column holds one value or none, and a
// lone value is a literal of one, 7F then the value packed; a lone flag is
// a count of false items then of true ones (false: 01, true: 00 01). The
// preds, any number of them, are written as in write. Example,
// an insert of "a" at the head of text (1, 0), as op (2, 0) by the author:
//   obj actor 7F 00  obj counter 7F 01  key counter 7F 00  insert 00 01
//   action 7F 01  value meta 7F 16  value 61  pred count 7F 00
ChangeOpsColumns SlotOps::write_one(const SlotOp& op,
                                    std::span<const std::optional<std::uint32_t>> mapping,
                                    std::vector<std::uint8_t>& out) const {
  using types::ActorIdx;
  // Ranges count from base, the size of out at the call, as write promises.
  const std::size_t base = out.size();
  // An absent column: an empty range at the current end of out.
  const auto none = [&out, base] { return Range{out.size() - base, out.size() - base}; };
  // A literal run of one: 7F is the signed LEB128 of -1, then the packed value.
  const auto one = [&out, base]<class T>(const T& v) {
    const std::size_t start = out.size();
    out.push_back(0x7f);
    tressel::pack::Pack<T>::pack(v, out);
    return Range{start - base, out.size() - base};
  };
  // A single flag as boolean runs: false is one false item (01); true is zero false items, then
  // one true (00 01).
  const auto flag = [&out, base](bool v) {
    const std::size_t start = out.size();
    if (v) out.push_back(0x00);
    out.push_back(0x01);
    return Range{start - base, out.size() - base};
  };

  ChangeOpsColumns cols;
  if (!op.obj.is_root()) {
    const Range actor = one(local(op.obj.id.actor(), mapping));
    cols.obj = std::pair(actor, one(std::uint64_t{op.obj.id.counter()}));
  }
  // Map keys and the head have no key actor, so that column stays absent.
  cols.key_actor =
      op.map_key || op.elem.is_head() ? none() : one(local(op.elem.id.actor(), mapping));
  cols.key_counter = op.map_key ? none() : one(static_cast<std::int64_t>(op.elem.id.counter()));
  cols.key_string = op.map_key ? one(op.key) : none();
  cols.insert = flag(op.insert);
  cols.action = one(op.action);
  cols.val_meta = one(meta::ValueMeta(op.meta));
  // The value bytes go out unencoded; the meta word written before them carries their length.
  const std::size_t raw_at = out.size();
  out.insert(out.end(), op.raw.begin(), op.raw.end());
  cols.val_raw = Range{raw_at - base, out.size() - base};
  cols.pred_count = one(std::uint64_t{op.pred_count});
  const auto range = [base](tressel::cursor::ByteRange r) {
    return Range{r.start - base, r.end - base};
  };
  // A single op may still have any number of preds, so they go through encode_small. With none,
  // put_runs writes nothing and both pred ranges come back empty.
  const std::span<const types::OpId> p = preds_of(op);
  cols.pred_actor = range(
      encode_small<tressel::rle::RleCursor<ActorIdx, 64>>(out, p, [&](types::OpId id, ActorIdx& v) {
        v = local(id.actor(), mapping);
        return true;
      }));
  cols.pred_counter =
      range(encode_small<tressel::delta::DeltaCursor>(out, p, [](types::OpId id, std::int64_t& v) {
        v = id.counter();
        return true;
      }));
  // As in write, where encode_flags without always writes nothing when no op expands.
  cols.expand = op.expand ? flag(true) : none();
  cols.mark_name = op.has_mark ? one(op.mark_name) : none();
  return cols;
}

ChangeOpsColumns SlotOps::write(std::span<const std::optional<std::uint32_t>> mapping,
                                std::vector<std::uint8_t>& out) const {
  // A change of a single op takes the shorter path, which writes the same bytes.
  if (ops.size() == 1) return write_one(ops.front(), mapping, out);
  using types::ActorIdx;
  const std::size_t base = out.size();
  const auto range = [base](tressel::cursor::ByteRange r) {
    return Range{r.start - base, r.end - base};
  };
  // Each column: the encoder's bytes for one value per op.
  const auto column = [&]<class C>(std::type_identity<C>, auto value_of) {
    return range(encode_small<C>(out, ops, value_of));
  };
  using ActorCol = tressel::rle::RleCursor<ActorIdx, 64>;
  using UintCol = tressel::rle::UintCursor;
  using StrCol = tressel::rle::StrCursor;
  using DeltaCol = tressel::delta::DeltaCursor;

  ChangeOpsColumns cols;
  // Each value_of(op, v): whether the op has a value in the column, set
  // into v.
  const Range obj_actor =
      column(std::type_identity<ActorCol>(), [&](const SlotOp& op, ActorIdx& v) {
        if (op.obj.is_root()) return false;
        v = local(op.obj.id.actor(), mapping);
        return true;
      });
  const Range obj_ctr =
      column(std::type_identity<UintCol>(), [](const SlotOp& op, std::uint64_t& v) {
        v = op.obj.id.counter();
        return !op.obj.is_root();
      });
  // When every op is in the root, both object columns are empty and cols.obj stays unset.
  if (!obj_actor.empty() && !obj_ctr.empty()) cols.obj = std::pair(obj_actor, obj_ctr);
  cols.key_actor = column(std::type_identity<ActorCol>(), [&](const SlotOp& op, ActorIdx& v) {
    if (op.map_key || op.elem.is_head()) return false;
    v = local(op.elem.id.actor(), mapping);
    return true;
  });
  cols.key_counter = column(std::type_identity<DeltaCol>(), [](const SlotOp& op, std::int64_t& v) {
    v = op.elem.id.counter();
    return !op.map_key;
  });
  cols.key_string = column(std::type_identity<StrCol>(), [](const SlotOp& op, std::string_view& v) {
    v = op.key;
    return op.map_key;
  });
  // The insert column is written even when no op inserts: three non-inserting ops give the single
  // count 03.
  if (!ops.empty()) {
    cols.insert = range(encode_flags(
        out, ops, [](const SlotOp& op) { return op.insert; }, true));
  }
  cols.action = column(std::type_identity<tressel::rle::RleCursor<types::Action, 64>>(),
                       [](const SlotOp& op, types::Action& v) {
                         v = op.action;
                         return true;
                       });
  cols.val_meta = column(std::type_identity<tressel::rle::RleCursor<meta::ValueMeta, 64>>(),
                         [](const SlotOp& op, meta::ValueMeta& v) {
                           v = meta::ValueMeta(op.meta);
                           return true;
                         });
  const std::size_t raw_at = out.size();
  // All ops' value bytes back to back, in op order; each op's meta word tells a reader where its
  // bytes end.
  for (const SlotOp& op : ops) out.insert(out.end(), op.raw.begin(), op.raw.end());
  cols.val_raw = Range{raw_at - base, out.size() - base};
  cols.pred_count = column(std::type_identity<UintCol>(), [](const SlotOp& op, std::uint64_t& v) {
    v = op.pred_count;
    return true;
  });
  // Every op's preds in turn: the list holds them in op order.
  cols.pred_actor = range(encode_small<ActorCol>(out, preds, [&](types::OpId p, ActorIdx& v) {
    v = local(p.actor(), mapping);
    return true;
  }));
  cols.pred_counter = range(encode_small<DeltaCol>(out, preds, [](types::OpId p, std::int64_t& v) {
    v = p.counter();
    return true;
  }));
  // Unlike insert, this column is left empty when no op expands.
  cols.expand = range(encode_flags(
      out, ops, [](const SlotOp& op) { return op.expand; }, false));
  cols.mark_name = column(std::type_identity<StrCol>(), [](const SlotOp& op, std::string_view& v) {
    v = op.mark_name;
    return op.has_mark;
  });
  return cols;
}

}  // namespace ambrel::op_set2::change::collector
