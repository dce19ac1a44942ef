// The operation set's own forms of the values its columns hold: the action
// of an operation with its column code, the actor index, the key of an
// operation, and a scalar whose string and byte payloads are either
// borrowed from column bytes or owned. Also the conversions every reader of
// the operation set uses: ids from two column cells, the document's scalar
// into this form (`into_ref`), and a transaction's operation type split into
// its stored parts (`decompose`).
//
// Column forms (see tressel/pack.hpp for the packing contract):
//   Action    unsigned LEB128 of its column code, one byte:   Set -> 01
//   ActorIdx  unsigned LEB128 of the index:                    300 -> AC 02
// The action's declaration order is not its column code:
//   Action     MakeMap MakeList MakeText Set Delete Increment MakeTable Mark
//   code       0       2        4        1   3      5         6         7
// A code of 8 or more, or an actor index above 2^32 - 1, does not unpack.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/op_set/op_iter/read_op_error.hpp"
#include "ambrel/values/op_set2/types/read_scalar_error.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"
#include "tressel/pack.hpp"

namespace ambrel::op_set2::meta {
class ValueMeta;  // meta.hpp
}  // namespace ambrel::op_set2::meta

namespace ambrel::op_set2::types {

using ambrel::types::ElemId;
using ambrel::types::ObjId;
using ambrel::types::ObjType;
using ambrel::types::OpId;
using op_set::op_iter::ReadOpError;

enum class Action : std::uint8_t {
  MakeMap,
  MakeList,
  MakeText,
  Set,
  Delete,
  Increment,
  MakeTable,
  Mark,
};

// The code the action column stores.
std::uint8_t action_code(Action a) noexcept;
// The action of a stored code; nothing for 8 and above.
std::optional<Action> action_from_code(std::uint64_t code) noexcept;
// The object type a make action creates; nothing for the others.
std::optional<ObjType> made_type(Action a) noexcept;
std::string_view debug_name(Action a) noexcept;

// An index into the document's sorted actor table.
struct ActorIdx {
  std::uint32_t v = 0;
  std::string debug() const;  // ActorIdx(5)
  friend constexpr auto operator<=>(const ActorIdx&, const ActorIdx&) = default;
};

// Bytes borrowed from column data (valid while those bytes live) or owned.
class CowBytes {
 public:
  CowBytes() = default;
  static CowBytes borrowed(std::span<const std::uint8_t> b) { return CowBytes(b); }
  static CowBytes owned(std::vector<std::uint8_t> b) { return CowBytes(std::move(b)); }

  std::span<const std::uint8_t> view() const noexcept;
  bool is_owned() const noexcept { return v_.index() == 1; }
  // Becomes a view of `b`.
  void set_borrowed(std::span<const std::uint8_t> b) noexcept { v_.emplace<0>(b); }
  // The same bytes, owned.
  CowBytes into_owned() &&;
  // The bytes as a buffer of their own: the owned buffer itself, or a copy.
  std::vector<std::uint8_t> take() &&;

  friend bool operator==(const CowBytes& a, const CowBytes& b) noexcept;

 private:
  explicit CowBytes(std::span<const std::uint8_t> b) : v_(b) {}
  explicit CowBytes(std::vector<std::uint8_t> b) : v_(std::move(b)) {}
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> v_;
};

// Text borrowed from column data or owned.
class CowStr {
 public:
  CowStr() = default;
  static CowStr borrowed(std::string_view s) { return CowStr(s); }
  static CowStr owned(std::string s) { return CowStr(std::move(s)); }

  std::string_view view() const noexcept {
    if (const auto* s = std::get_if<0>(&v_)) return *s;
    return *std::get_if<1>(&v_);
  }
  bool is_owned() const noexcept { return v_.index() == 1; }
  CowStr into_owned() &&;
  // Becomes a view of `s` (no temporary: the row readers do this per row).
  void set_borrowed(std::string_view s) noexcept { v_.emplace<0>(s); }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }

 private:
  explicit CowStr(std::string_view s) : v_(s) {}
  explicit CowStr(std::string s) : v_(std::move(s)) {}
  std::variant<std::string_view, std::string> v_;
};

// The key of an operation: a map key, or the element id of a sequence
// position (the head is counter 0). Debug: Map("k"), Seq(ElemId(OpId(3, 1))).
struct KeyRef {
  struct Map {
    CowStr key;
  };
  struct Seq {
    ElemId elem;
  };
  std::variant<Map, Seq> v;

  // The key of a row from its three key cells (absent for a null), the
  // string borrowed:
  //   key_str  key_actor  key_ctr         key
  //   -        -          -               MissingKey
  //   s        -          -               Map(s)
  //   -        -          0               Seq(head)
  //   -        a          1..2^32-1       Seq(ElemId(ctr, a))
  //   anything else                       InvalidKey
  // A counter of 2^32 or more names no element and is InvalidKey, never
  // truncated.
  static std::expected<KeyRef, ReadOpError> try_load(std::optional<std::string_view> key_str,
                                                     std::optional<ActorIdx> key_actor,
                                                     std::optional<std::int64_t> key_ctr) {
    KeyRef k;
    if (auto e = load_into(key_str, key_actor, key_ctr, k)) return std::unexpected(*e);
    return k;
  }
  // try_load into `out` (left alone on an error); the error, if any.
  static std::optional<ReadOpError> load_into(std::optional<std::string_view> key_str,
                                              std::optional<ActorIdx> key_actor,
                                              std::optional<std::int64_t> key_ctr, KeyRef& out) {
    if (key_str && !key_actor && !key_ctr) {
      out.v.emplace<Map>(Map{CowStr::borrowed(*key_str)});
      return std::nullopt;
    }
    if (!key_str && key_ctr) {
      if (!key_actor && *key_ctr == 0) {
        out.v.emplace<Seq>(Seq{ElemId::head()});
        return std::nullopt;
      }
      if (key_actor && *key_ctr >= 1 && *key_ctr <= 0xffffffff) {
        out.v.emplace<Seq>(Seq{ElemId{OpId(static_cast<std::uint32_t>(*key_ctr), key_actor->v)}});
        return std::nullopt;
      }
    }
    if (!key_str && !key_actor && !key_ctr) return ReadOpError::missing_key();
    return ReadOpError::invalid_key();
  }

  bool is_map() const noexcept { return v.index() == 0; }
  std::string debug() const;
  friend bool operator==(const KeyRef& a, const KeyRef& b) noexcept;
};

// The operation set's scalar. Counter is a single number here. Equality is
// by variant and payload (F64 by IEEE comparison).
struct ScalarValue {
  struct Bytes {
    CowBytes v;
  };
  struct Str {
    CowStr v;
  };
  struct Int {
    std::int64_t v;
  };
  struct Uint {
    std::uint64_t v;
  };
  struct F64 {
    double v;
  };
  struct Counter {
    std::int64_t v;
  };
  struct Timestamp {
    std::int64_t v;
  };
  struct Boolean {
    bool v;
  };
  struct Unknown {
    std::uint8_t type_code;
    CowBytes bytes;
  };
  struct Null {};

  using Variant =
      std::variant<Bytes, Str, Int, Uint, F64, Counter, Timestamp, Boolean, Unknown, Null>;
  Variant v = Null{};

  // The scalar that `meta` describes, read from `raw`, the bytes the
  // metadata's length covers in the value column; text and bytes borrow
  // from `raw`. By the metadata's type code:
  //   0 Null, 1 false, 2 true     raw is not read
  //   3 Uint                      shortest unsigned LEB128 at raw's front
  //   4 Int, 8 Counter, 9 Timestamp   shortest signed LEB128 at raw's front
  //   5 F64                       exactly 8 bytes, little-endian
  //   6 Str                       UTF-8;  7 Bytes   as they are
  //   10-15 Unknown               the type code and the bytes
  // Bytes after a LEB128 form are not read. Failures: Uleb, Leb, Float, Str.
  static std::expected<ScalarValue, ReadScalarError> from_raw(meta::ValueMeta meta,
                                                              std::span<const std::uint8_t> raw);
  // from_raw into `out` (left alone on an error); the error, if any.
  static std::optional<ReadScalarError> read_raw(meta::ValueMeta meta,
                                                 std::span<const std::uint8_t> raw,
                                                 ScalarValue& out);
  // read_raw of a text (type code 6), inline for the row readers: a Str
  // borrowing `raw`, the Str that `out` holds reused.
  static std::optional<ReadScalarError> read_str(std::span<const std::uint8_t> raw,
                                                 ScalarValue& out) {
    if (!tressel::pack::starts_ascii_is_utf8(raw)) return ReadScalarError::Str;
    const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (auto* str = std::get_if<Str>(&out.v)) {
      str->v.set_borrowed(s);
    } else {
      out.v.emplace<Str>().v.set_borrowed(s);
    }
    return std::nullopt;
  }

  // The bytes the value column stores for this scalar (the inverse of
  // from_raw, numbers in their shortest forms: Int -1 is 7F, Uint 128 is
  // 80 01, F64 little-endian); borrowed where the scalar holds them; none
  // for Null and Boolean. Its length is always ValueMeta::from's length.
  std::optional<CowBytes> as_raw() const;
  // The same bytes appended to `out` (nothing for Null and Boolean).
  void append_raw(std::vector<std::uint8_t>& out) const;

  // The document's owned scalar: payloads copied, a Counter n becomes the
  // counter with start and current n.
  value::ScalarValue to_owned() const;
  // The same, consuming this scalar (owned payloads are moved).
  value::ScalarValue into_legacy() &&;
  // The same variant owning its payload.
  ScalarValue into_owned() &&;

  // Int(5), Str("a"), Bytes([1, 2]), Unknown { type_code: 12, bytes: [1] }.
  std::string debug() const;
  friend bool operator==(const ScalarValue& a, const ScalarValue& b) noexcept;
  // The same variant and payload; a Counter equals an owned counter whose
  // current value it holds, whatever that counter's start.
  friend bool operator==(const ScalarValue& a, const value::ScalarValue& b) noexcept;
};

// The document's owned scalar in this form, with owned payloads: byte
// buffers are handed over, a counter becomes its current value.
ScalarValue into_ref(value::ScalarValue&& v);

// A transaction's operation type split into what the columns store.
struct Decomposed {
  Action action;
  ScalarValue value;
  bool expand = false;
  std::optional<std::string> mark_name;
};
Decomposed decompose(ambrel::types::OpType&& op);

// Ids from an actor cell and a counter cell (each absent for a null). A
// counter above 2^32 - 1 cannot form an id and is rejected, never truncated.
// (Inline: the row readers build two ids per row.)
namespace op_id {
// Either cell absent: "missing actor or counter"; negative counter:
// "negative counter"; too wide: "counter too large". Counter 0 is ordinary.
inline std::expected<OpId, ReadOpError> try_load(std::optional<ActorIdx> actor,
                                                 std::optional<std::int64_t> counter) {
  if (!actor || !counter) [[unlikely]]
    return std::unexpected(ReadOpError::invalid_op_id("missing actor or counter"));
  if (*counter < 0) [[unlikely]]
    return std::unexpected(ReadOpError::invalid_op_id("negative counter"));
  if (*counter > 0xffffffff) [[unlikely]]
    return std::unexpected(ReadOpError::invalid_op_id("counter too large"));
  return OpId(static_cast<std::uint32_t>(*counter), actor->v);
}
}  // namespace op_id
namespace obj_id {
// Both absent, or counter 0 with any actor: the root. Exactly one absent:
// "missing actor or counter". Too wide: "counter too large".
inline std::expected<ObjId, ReadOpError> try_load(std::optional<ActorIdx> actor,
                                                  std::optional<std::uint64_t> counter) {
  if (!actor && !counter) return ObjId::root();
  if (!actor || !counter) [[unlikely]]
    return std::unexpected(ReadOpError::invalid_op_id("missing actor or counter"));
  if (*counter == 0) return ObjId::root();
  if (*counter > 0xffffffff) [[unlikely]]
    return std::unexpected(ReadOpError::invalid_op_id("counter too large"));
  return ObjId{OpId(static_cast<std::uint32_t>(*counter), actor->v)};
}
// The same rules, for readers of change columns.
inline std::expected<ObjId, ReadOpError> try_load_i(std::optional<ActorIdx> actor,
                                                    std::optional<std::uint64_t> counter) {
  return try_load(actor, counter);
}
}  // namespace obj_id

}  // namespace ambrel::op_set2::types

namespace tressel::pack {

template <>
struct Pack<ambrel::op_set2::types::Action> {
  using Action = ambrel::op_set2::types::Action;
  static void pack(Action a, std::vector<std::uint8_t>& out) {
    out.push_back(ambrel::op_set2::types::action_code(a));
  }
  static std::expected<Unpacked<Action>, PackError> unpack(Bytes in);
  static std::size_t decode(const std::uint8_t* p, std::size_t n, Action& out) noexcept {
    std::uint64_t code;
    const std::size_t used = decode_uleb(p, n, code);
    if (used == 0) return 0;
    const auto a = ambrel::op_set2::types::action_from_code(code);
    if (!a) return 0;
    out = *a;
    return used;
  }
  static std::size_t width(Action) noexcept { return 1; }
  static Agg agg(Action) noexcept { return 0; }
  static std::strong_ordering compare(Action a, Action b) noexcept {
    return ambrel::op_set2::types::action_code(a) <=> ambrel::op_set2::types::action_code(b);
  }
};

template <>
struct Pack<ambrel::op_set2::types::ActorIdx> {
  using ActorIdx = ambrel::op_set2::types::ActorIdx;
  static void pack(ActorIdx a, std::vector<std::uint8_t>& out) {
    ulno::base::append_uleb128(out, a.v);
  }
  // A number above 2^32 - 1 is InvalidValue: it names no actor.
  static std::expected<Unpacked<ActorIdx>, PackError> unpack(Bytes in);
  static std::size_t decode(const std::uint8_t* p, std::size_t n, ActorIdx& out) noexcept {
    std::uint64_t v;
    const std::size_t used = decode_uleb(p, n, v);
    if (used == 0 || v > 0xffffffffu) return 0;
    out = ActorIdx{static_cast<std::uint32_t>(v)};
    return used;
  }
  static std::size_t width(ActorIdx a) noexcept { return ulno::base::uleb128_size(a.v); }
  // The stored form is the index itself (see tressel::pack::IndexValue).
  static std::uint64_t index(ActorIdx a) noexcept { return a.v; }
  static Agg agg(ActorIdx) noexcept { return 0; }
  static std::strong_ordering compare(ActorIdx a, ActorIdx b) noexcept { return a.v <=> b.v; }
};

}  // namespace tressel::pack
