// Text and debug forms of the engine's identifier types.
#include "ambrel/types.hpp"

#include <algorithm>
#include <cstring>

#include "base/hex.hpp"
#include "base/invariant.hpp"

namespace ambrel::types {

// The lower-case name of each object type. A value outside the four enumerators falls through the
// switch and reads as "map".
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
  return "map";
}

// The variant name, capitalised, with the same fallback to "Map".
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
  return "Map";
}

// Both parts are kept in 32 bits, so the assertion runs before the casts, which would otherwise
// keep only the low 32 bits of a wider counter or actor index.
OpId OpId::make(std::uint64_t counter, std::size_t actor) {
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

// Ids of at most kInline bytes are copied into the inline array, and longer ones into heap_. An
// empty id skips memcpy, since an empty span's data pointer may be null.
ActorId::ActorId(std::span<const std::uint8_t> bytes) : len_(bytes.size()) {
  if (len_ <= kInline) {
    if (len_ != 0) std::memcpy(inline_.data(), bytes.data(), len_);
  } else {
    heap_.assign(bytes.begin(), bytes.end());
  }
}

std::string ActorId::to_hex() const {
  return ulno::base::to_hex(bytes());
}
std::string ActorId::debug() const {
  return "ActorID(\"" + to_hex() + "\")";
}

// Compares the two bytes() views element by element; ids of different lengths are never equal.
bool operator==(const ActorId& a, const ActorId& b) noexcept {
  return std::ranges::equal(a.bytes(), b.bytes());
}

namespace {

// Byte-wise order of two strings, the shorter first when one is a prefix.
std::strong_ordering compare_bytes(std::span<const std::uint8_t> x,
                                   std::span<const std::uint8_t> y) noexcept {
  const std::size_t n = std::min(x.size(), y.size());
  // memcmp runs over the shared prefix only, and n == 0 skips it for possibly null data. Example:
  // 01 02 against 01 02 03 match over 2 bytes, then sizes 2 < 3 give less.
  const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering operator<=>(const ActorId& a, const ActorId& b) noexcept {
  return compare_bytes(a.bytes(), b.bytes());
}

// Change hashes are ordered byte-wise through the same helper as actor ids.
std::strong_ordering operator<=>(const ChangeHash& a, const ChangeHash& b) noexcept {
  return compare_bytes(a.bytes, b.bytes);
}

std::string ChangeHash::to_hex() const {
  return ulno::base::to_hex(bytes);
}
std::string ChangeHash::debug() const {
  return "ChangeHash(\"" + to_hex() + "\")";
}

}  // namespace ambrel::types
