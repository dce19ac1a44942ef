// Text and debug forms of the engine's identifier types.
#include "ambrel/values/types.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/invariant.hpp"
#include "base/quote.hpp"

namespace ambrel::types {

std::string_view text(ObjType t) noexcept {
  switch (t) {
    case ObjType::Map:
      return "map";
    case ObjType::Table:
      return "table";
    case ObjType::List:
      return "list";
    case ObjType::Text:
      return "text";
  }
  // An ObjType holding a byte outside the four enumerators reads as "map".
  return "map";
}

std::string_view debug_name(ObjType t) noexcept {
  switch (t) {
    case ObjType::Map:
      return "Map";
    case ObjType::Table:
      return "Table";
    case ObjType::List:
      return "List";
    case ObjType::Text:
      return "Text";
  }
  // A byte outside the enumerators falls back to "Map" here as well.
  return "Map";
}

OpId OpId::make(std::uint64_t counter, std::size_t actor) {
  // Both inputs are checked at full width before the casts, so a counter or actor index above 32
  // bits fails the assertion rather than being silently truncated.
  ULNO_ASSERT(counter <= 0xffffffffu && actor <= 0xffffffffu, "OpId part wider than 32 bits");
  return OpId(static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(actor));
}

std::string OpId::debug() const {
  return "OpId(" + std::to_string(counter_) + ", " + std::to_string(actor_) + ")";
}

std::string ObjId::debug() const {
  return "ObjId(" + id.debug() + ")";
}
std::string ElemId::debug() const {
  return "ElemId(" + id.debug() + ")";
}

ActorId::ActorId(std::span<const std::uint8_t> bytes) : len_(bytes.size()) {
  // Ids of up to kInline bytes are copied into the fixed array and heap_ stays empty. bytes()
  // chooses its storage from len_, which the initializer sets before either branch runs. The
  // memcpy is skipped for zero length, where bytes.data() may be null.
  if (len_ <= kInline) {
    if (len_ != 0) std::memcpy(inline_.data(), bytes.data(), len_);
  } else {
    heap_.assign(bytes.begin(), bytes.end());
  }
}

ActorId ActorId::with_concurrency(const ActorId& actor, std::uint64_t level) {
  // The four fixed bytes come first, then the level in LEB128 (level 1 adds the single byte 01),
  // then the actor's own bytes.
  std::vector<std::uint8_t> bytes = {0x13, 0xb2, 0x23, 0x09};
  ulno::base::append_uleb128(bytes, level);
  const auto own = actor.bytes();
  bytes.insert(bytes.end(), own.begin(), own.end());
  return ActorId(bytes);
}

std::string ActorId::to_hex() const {
  return ulno::base::to_hex(bytes());
}
std::string ActorId::debug() const {
  return "ActorID(\"" + to_hex() + "\")";
}

bool operator==(const ActorId& a, const ActorId& b) noexcept {
  // Only the bytes are compared, so where they are stored plays no part; the storage follows from
  // the length anyway.
  return std::ranges::equal(a.bytes(), b.bytes());
}

namespace {

// Byte-wise order of two strings, the shorter first when one is a prefix.
std::strong_ordering compare_bytes(std::span<const std::uint8_t> x,
                                   std::span<const std::uint8_t> y) noexcept {
  const std::size_t n = std::min(x.size(), y.size());
  // memcmp is skipped when the common length is zero, where an empty span's data() may be null.
  // The lengths then decide, so an empty id sorts before any non-empty one.
  const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // For ab and ab01, the two common bytes tie, so the shorter ab sorts first.
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering operator<=>(const ActorId& a, const ActorId& b) noexcept {
  return compare_bytes(a.bytes(), b.bytes());
}

std::strong_ordering operator<=>(const ChangeHash& a, const ChangeHash& b) noexcept {
  return compare_bytes(a.bytes, b.bytes);
}

std::string ChangeHash::to_hex() const {
  return ulno::base::to_hex(bytes);
}
std::string ChangeHash::debug() const {
  return "ChangeHash(\"" + to_hex() + "\")";
}

std::string Prop::debug() const {
  if (const auto* m = std::get_if<Map>(&v)) return "Map(" + ulno::base::quote_debug(m->key) + ")";
  // Anything that is not a map key is a sequence index, since the variant has only these two
  // alternatives.
  return "Seq(" + std::to_string(std::get<Seq>(v).index) + ")";
}

std::string_view debug_name(MoveCursor m) noexcept {
  // Every value other than Before, After included, prints "After".
  return m == MoveCursor::Before ? "Before" : "After";
}

std::string OpCursor::debug() const {
  return "OpCursor { ctr: " + std::to_string(ctr) + ", actor: " + actor.debug() +
         ", move_cursor: " + std::string(debug_name(move_cursor)) + " }";
}

std::string Cursor::to_string() const {
  if (std::holds_alternative<Start>(v)) return "s";
  if (std::holds_alternative<End>(v)) return "e";
  // Neither Start nor End matched, so the variant holds an OpCursor.
  const OpCursor& op = std::get<OpCursor>(v);
  // Appended in order: putting a short literal in front of a temporary
  // string is what GCC 12 at -O3 misreads as an overlapping copy.
  std::string out;
  if (op.move_cursor == MoveCursor::Before) out += '-';
  out += std::to_string(op.ctr);
  out += '@';
  out += op.actor.to_hex();
  return out;
}

std::string Cursor::debug() const {
  if (std::holds_alternative<Start>(v)) return "Start";
  if (std::holds_alternative<End>(v)) return "End";
  return "Op(" + std::get<OpCursor>(v).debug() + ")";
}

std::string MarkData::debug() const {
  return "MarkData { name: " + ulno::base::quote_debug(name) + ", value: " + value.debug() + " }";
}

std::string OpType::debug() const {
  // visit dispatches on the alternative held in v, and each branch is picked at compile time by
  // its decayed type.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Make>) {
          return "Make(" + std::string(debug_name(x.type)) + ")";
        } else if constexpr (std::is_same_v<T, Delete>) {
          return "Delete";
        } else if constexpr (std::is_same_v<T, Increment>) {
          return "Increment(" + std::to_string(x.by) + ")";
        } else if constexpr (std::is_same_v<T, Put>) {
          return "Put(" + x.value.debug() + ")";
        } else if constexpr (std::is_same_v<T, MarkBegin>) {
          // expand prints as true or false, followed by the mark data's own debug form.
          return std::string("MarkBegin(") + (x.expand ? "true" : "false") + ", " + x.data.debug() +
                 ")";
        } else {
          // The else branch takes MarkEnd, the one alternative not tested above.
          return std::string("MarkEnd(") + (x.expand ? "true" : "false") + ")";
        }
      },
      v);
}

}  // namespace ambrel::types
