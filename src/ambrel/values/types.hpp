// The engine's small identifier types: object types, operation and object
// ids, actor ids and change hashes, and the operation type a transaction
// builds. They carry no behaviour beyond construction, comparison and their
// text and debug forms.
//
// Debug forms: OpId(5, 1), ObjId(OpId(0, 0)), ElemId(OpId(3, 1)),
// ActorID("ab01"), ChangeHash("00..00") (64 digits), Map("text"), Seq(3),
// Op(OpCursor { ctr: 5, actor: ActorID("ab01"), move_cursor: Before }),
// Put(Int(1)), MarkBegin(true, MarkData { name: "b", value: Null }).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::types {

enum class ObjType : std::uint8_t { Map = 0, Table = 1, List = 2, Text = 3 };

// "map", "table", "list", "text".
std::string_view text(ObjType t) noexcept;
// "Map", "Table", "List", "Text".
std::string_view debug_name(ObjType t) noexcept;

// An operation's identity: its counter, then the index of its actor in the
// document's sorted actor table. Ordered counter first.
class OpId {
 public:
  constexpr OpId() noexcept = default;
  constexpr OpId(std::uint32_t counter, std::uint32_t actor) noexcept
      : counter_(counter), actor_(actor) {}

  // REQUIRES: both fit in 32 bits (a wider value is a broken invariant;
  // callers holding numbers from stored data check them first).
  static OpId make(std::uint64_t counter, std::size_t actor);

  constexpr std::uint32_t counter() const noexcept { return counter_; }
  constexpr std::uint32_t actor() const noexcept { return actor_; }

  std::string debug() const;

  friend constexpr auto operator<=>(const OpId&, const OpId&) = default;

 private:
  std::uint32_t counter_ = 0;
  std::uint32_t actor_ = 0;
};

// The id of the operation that made an object; counter 0 is the root.
struct ObjId {
  OpId id;
  static constexpr ObjId root() noexcept { return ObjId{}; }
  constexpr bool is_root() const noexcept { return id.counter() == 0; }
  std::string debug() const;
  friend constexpr auto operator<=>(const ObjId&, const ObjId&) = default;
};

// The id of the operation that inserted a sequence element; (0, 0) is the
// head, the position before the first element.
struct ElemId {
  OpId id;
  static constexpr ElemId head() noexcept { return ElemId{}; }
  constexpr bool is_head() const noexcept { return id.counter() == 0 && id.actor() == 0; }
  std::string debug() const;
  friend constexpr auto operator<=>(const ElemId&, const ElemId&) = default;
};

// An actor's id: bytes of any length, kept in place up to 16 bytes and in a
// buffer of their own when longer.
class ActorId {
 public:
  static constexpr std::size_t kInline = 16;

  ActorId() noexcept = default;
  explicit ActorId(std::span<const std::uint8_t> bytes);

  // The id a transaction takes when the document's own actor has made
  // changes its heads do not cover: 13 B2 23 09, `level` in unsigned LEB128,
  // then the bytes of `actor`.
  static ActorId with_concurrency(const ActorId& actor, std::uint64_t level);

  std::span<const std::uint8_t> bytes() const noexcept {
    return len_ <= kInline ? std::span<const std::uint8_t>(inline_.data(), len_)
                           : std::span<const std::uint8_t>(heap_);
  }
  std::size_t size() const noexcept { return len_; }
  bool is_inline() const noexcept { return len_ <= kInline; }

  // Lower-case hexadecimal, two digits a byte.
  std::string to_hex() const;
  std::string debug() const;  // ActorID("..")

  friend bool operator==(const ActorId& a, const ActorId& b) noexcept;
  // Byte by byte over the common length, the shorter first on a tie.
  friend std::strong_ordering operator<=>(const ActorId& a, const ActorId& b) noexcept;

 private:
  std::size_t len_ = 0;
  std::array<std::uint8_t, kInline> inline_{};
  std::vector<std::uint8_t> heap_;
};

// The SHA-256 hash that identifies a change.
struct ChangeHash {
  std::array<std::uint8_t, 32> bytes{};

  std::string to_hex() const;
  std::string debug() const;  // ChangeHash("..")
  friend bool operator==(const ChangeHash&, const ChangeHash&) = default;
  // Byte by byte.
  friend std::strong_ordering operator<=>(const ChangeHash& a, const ChangeHash& b) noexcept;
};

// Where a value sits in an object: a map key or a sequence index. A string
// converts to a map key.
struct Prop {
  struct Map {
    std::string key;
    friend bool operator==(const Map&, const Map&) = default;
  };
  struct Seq {
    std::size_t index;
    friend bool operator==(const Seq&, const Seq&) = default;
  };

  Prop(Map m) : v(std::move(m)) {}                          // NOLINT: a variant converts
  Prop(Seq s) noexcept : v(s) {}                            // NOLINT: a variant converts
  Prop(std::string key) : v(Map{std::move(key)}) {}         // NOLINT: a key converts
  Prop(std::string_view key) : v(Map{std::string(key)}) {}  // NOLINT: a key converts
  Prop(const char* key) : v(Map{std::string(key)}) {}       // NOLINT: a key converts

  std::variant<Map, Seq> v;

  std::string debug() const;  // Map("text"), Seq(3)
  friend bool operator==(const Prop&, const Prop&) = default;
};

// A stable position in a sequence. An operation cursor names the element
// of the operation with counter `ctr` by `actor`, and stands before or after
// it.
enum class MoveCursor : std::uint8_t { Before = 0, After = 1 };
std::string_view debug_name(MoveCursor m) noexcept;  // "Before", "After"

struct OpCursor {
  std::uint64_t ctr = 0;
  ActorId actor;
  MoveCursor move_cursor = MoveCursor::After;

  std::string debug() const;  // OpCursor { ctr: 5, actor: ActorID("ab01"), move_cursor: Before }
  friend bool operator==(const OpCursor&, const OpCursor&) = default;
};

struct Cursor {
  struct Start {
    friend bool operator==(Start, Start) = default;
  };
  struct End {
    friend bool operator==(End, End) = default;
  };
  std::variant<Start, End, OpCursor> v;

  // "s", "e", or "-" (only before the element), the counter, "@" and the
  // actor's hexadecimal text: "-5@ab01", "5@ab01".
  std::string to_string() const;
  std::string debug() const;  // Start, End, Op(OpCursor { .. })
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The name and value of a mark-begin operation. Copies share the name's
// bytes (MarkName).
struct MarkData {
  MarkName name;
  value::ScalarValue value;
  std::string debug() const;  // MarkData { name: "b", value: Boolean(true) }
  friend bool operator==(const MarkData&, const MarkData&) = default;
};

// What a transaction's operation does.
struct OpType {
  struct Make {
    ObjType type;
  };
  struct Delete {};
  struct Increment {
    std::int64_t by;
  };
  struct Put {
    value::ScalarValue value;
  };
  struct MarkBegin {
    bool expand;
    MarkData data;
  };
  struct MarkEnd {
    bool expand;
  };
  std::variant<Make, Delete, Increment, Put, MarkBegin, MarkEnd> v;

  // Make(Map), Delete, Increment(5), Put(Int(1)), MarkBegin(true, MarkData
  // { .. }), MarkEnd(false).
  std::string debug() const;
};

// The unit in which a document counts text positions and lengths, and the
// width of a string in that unit.
//
// Every index into a text object, every text length and every span the engine
// reads, writes or reports is counted in the document's `TextEncoding`, chosen
// when the document is created or loaded. The operation set keeps one width per
// operation in an index column and sums them to turn text positions into
// operation positions and back. An operation that is not a string counts as
// the one character U+FFFC (bytes EF BF BC); a mark counts 0. Callers apply
// that rule and hand `width` the string.
class TextEncoding {
 public:
  // The code is the encoding's byte.
  enum Value : std::uint8_t {
    UnicodeCodePoint = 0,  // Unicode scalar values
    Utf8CodeUnit = 1,      // bytes of the UTF-8 form
    Utf16CodeUnit = 2,     // 16-bit units of the UTF-16 form
    GraphemeCluster = 3,   // extended grapheme clusters
  };

  // Implicit both ways, so that a variant reads as an encoding and an encoding
  // can be switched on.
  constexpr TextEncoding(Value v) noexcept : value_(v) {}
  constexpr operator Value() const noexcept { return value_; }

  // The length of `text` in this encoding's unit. Allocates nothing and
  // never fails.
  // REQUIRES: `text` is valid UTF-8 (text values are checked when they are
  // read from columns). Other bytes give some count without reading past
  // `text`.
  std::size_t width(std::string_view text) const noexcept;

  // Debug form: the variant name.
  std::string_view debug() const noexcept;

 private:
  Value value_;
};

}  // namespace ambrel::types
