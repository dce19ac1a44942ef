// The operation set's scalar in its stored form (value metadata and raw
// bytes), its conversions to and from the document's owned scalar, and the
// key of a row from its key cells.
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ambrel/op_set2/meta.hpp"
#include "ambrel/op_set2/types.hpp"
#include "base/bytes.hpp"
#include "platform/unicode.hpp"

namespace ambrel::op_set2::types {

// Str has no return inside the switch and falls through to the one after it, so an enum value
// outside the four cases also reads "invalid string".
std::string_view message(ReadScalarError e) noexcept {
  switch (e) {
    case ReadScalarError::Uleb:
      return "invalid uleb128";
    case ReadScalarError::Leb:
      return "invalid leb128";
    case ReadScalarError::Float:
      return "invalid float";
    case ReadScalarError::Str:
      break;
  }
  return "invalid string";
}

// Same layout as message: Str and any unlisted value end at the final return.
std::string_view debug(ReadScalarError e) noexcept {
  switch (e) {
    case ReadScalarError::Uleb:
      return "Uleb";
    case ReadScalarError::Leb:
      return "Leb";
    case ReadScalarError::Float:
      return "Float";
    case ReadScalarError::Str:
      break;
  }
  return "Str";
}

// Decodes a stored value from its metadata type code and raw bytes. Codes 0 to 2 carry the whole
// value in the code and ignore raw; numeric codes decode raw; Str, Bytes and Unknown borrow raw,
// so the result must not outlive the bytes behind the span.
std::expected<ScalarValue, ReadScalarError> ScalarValue::from_raw(
    meta::ValueMeta meta, std::span<const std::uint8_t> raw) {
  using ulno::base::LebMode;
  // A template lambda taking an empty tag of the target type, so Int, Counter and Timestamp share
  // one signed LEB read; any read failure is reported as Leb.
  const auto sleb = [raw]<class T>(T) -> std::expected<ScalarValue, ReadScalarError> {
    auto r = ulno::base::read_sleb128(raw, LebMode::Strict);
    if (!r) return std::unexpected(ReadScalarError::Leb);
    return ScalarValue{T{r->value}};
  };
  switch (meta.type_code()) {
    case 0:
      return ScalarValue{Null{}};
    case 1:
      return ScalarValue{Boolean{false}};
    case 2:
      return ScalarValue{Boolean{true}};
    case 3: {
      auto r = ulno::base::read_uleb128(raw, LebMode::Strict);
      if (!r) return std::unexpected(ReadScalarError::Uleb);
      return ScalarValue{Uint{r->value}};
    }
    case 4:
      return sleb(Int{});
    case 5: {
      // Exactly eight bytes are required; any other size fails as Float.
      if (raw.size() != 8) return std::unexpected(ReadScalarError::Float);
      std::uint64_t bits = 0;
      // The loop runs i from 7 down to 0, shifting left each time, so raw[7] ends in the top byte
      // and raw[0] in the bottom: little-endian. Raw {1,0,0,0,0,0,0,0} gives bits 1.
      for (std::size_t i = 8; i-- > 0;) bits = bits << 8 | raw[i];
      return ScalarValue{F64{std::bit_cast<double>(bits)}};
    }
    case 6: {
      const std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
      // The bytes are checked as UTF-8 before being borrowed, so a Str from here always holds
      // valid UTF-8.
      if (!ulno::platform::is_valid_utf8(s)) return std::unexpected(ReadScalarError::Str);
      return ScalarValue{Str{CowStr::borrowed(s)}};
    }
    case 7:
      return ScalarValue{Bytes{CowBytes::borrowed(raw)}};
    case 8:
      return sleb(Counter{});
    case 9:
      return sleb(Timestamp{});
    // An unrecognised type code is kept with its raw bytes rather than rejected.
    default:
      return ScalarValue{Unknown{meta.type_code(), CowBytes::borrowed(raw)}};
  }
}

// The inverse of from_raw: the bytes that would be stored in the value column. Numbers are encoded
// into new owned buffers; Str, Bytes and Unknown return views of this value's own storage.
std::optional<CowBytes> ScalarValue::as_raw() const {
  const auto sleb = [](std::int64_t n) {
    std::vector<std::uint8_t> out;
    ulno::base::append_sleb128(out, n);
    return CowBytes::owned(std::move(out));
  };
  return std::visit(
      [&sleb](const auto& x) -> std::optional<CowBytes> {
        using T = std::decay_t<decltype(x)>;
        // Null and Boolean have no raw bytes, since from_raw gets them from the type code alone.
        if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, Boolean>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Uint>) {
          std::vector<std::uint8_t> out;
          ulno::base::append_uleb128(out, x.v);
          return CowBytes::owned(std::move(out));
        } else if constexpr (std::is_same_v<T, Int> || std::is_same_v<T, Counter> ||
                             std::is_same_v<T, Timestamp>) {
          return sleb(x.v);
        } else if constexpr (std::is_same_v<T, F64>) {
          std::vector<std::uint8_t> out(8);
          const auto bits = std::bit_cast<std::uint64_t>(x.v);
          // The lowest byte is written first, matching the little-endian read in from_raw.
          for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
          return CowBytes::owned(std::move(out));
        } else if constexpr (std::is_same_v<T, Str>) {
          const std::string_view s = x.v.view();
          return CowBytes::borrowed({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return CowBytes::borrowed(x.v.view());
        } else {
          return CowBytes::borrowed(x.bytes.view());
        }
      },
      v);
}

// Copies first, so the move-only into_legacy can take payloads from the copy and leave this value
// untouched.
value::ScalarValue ScalarValue::to_owned() const {
  return ScalarValue(*this).into_legacy();
}

value::ScalarValue ScalarValue::into_legacy() && {
  using Out = value::ScalarValue;
  return std::visit(
      [](auto&& x) -> Out {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          // take() moves the byte payload out of the consumed value.
          return {Out::Bytes{std::move(x.v).take()}};
        } else if constexpr (std::is_same_v<T, Str>) {
          return {Out::Str{std::string(x.v.view())}};
        } else if constexpr (std::is_same_v<T, Int>) {
          return {Out::Int{x.v}};
        } else if constexpr (std::is_same_v<T, Uint>) {
          return {Out::Uint{x.v}};
        } else if constexpr (std::is_same_v<T, F64>) {
          return {Out::F64{x.v}};
        } else if constexpr (std::is_same_v<T, Counter>) {
          return {value::Counter{x.v, x.v}};
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          return {Out::Timestamp{x.v}};
        } else if constexpr (std::is_same_v<T, Boolean>) {
          return {Out::Boolean{x.v}};
        } else if constexpr (std::is_same_v<T, Unknown>) {
          return {Out::Unknown{x.type_code, std::move(x.bytes).take()}};
        } else {
          return {Out::Null{}};
        }
      },
      std::move(v));
}

// Replaces any borrowed payload of Bytes, Str or Unknown with an owned one; every other
// alternative is returned as it is.
ScalarValue ScalarValue::into_owned() && {
  if (auto* b = std::get_if<Bytes>(&v)) return {Bytes{std::move(b->v).into_owned()}};
  if (auto* s = std::get_if<Str>(&v)) return {Str{std::move(s->v).into_owned()}};
  if (auto* u = std::get_if<Unknown>(&v))
    return {Unknown{u->type_code, std::move(u->bytes).into_owned()}};
  return std::move(*this);
}

bool operator==(const ScalarValue& a, const value::ScalarValue& b) noexcept {
  using In = value::ScalarValue;
  // Equal indexes are taken to mean the same kind of value, so both variants must list their
  // alternatives in matching order for the std::get calls below to pick the right one.
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarValue::Bytes>) {
          const auto& y = std::get<In::Bytes>(b.v).v;
          const auto xv = x.v.view();
          return std::equal(xv.begin(), xv.end(), y.begin(), y.end());
        } else if constexpr (std::is_same_v<T, ScalarValue::Str>) {
          return x.v.view() == std::get<In::Str>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Int>) {
          return x.v == std::get<In::Int>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Uint>) {
          return x.v == std::get<In::Uint>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::F64>) {
          return x.v == std::get<In::F64>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Counter>) {
          // A Counter is compared with the owned counter's current value; its start is ignored.
          return x.v == std::get<value::Counter>(b.v).current;
        } else if constexpr (std::is_same_v<T, ScalarValue::Timestamp>) {
          return x.v == std::get<In::Timestamp>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Boolean>) {
          return x.v == std::get<In::Boolean>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Unknown>) {
          const auto& y = std::get<In::Unknown>(b.v);
          const auto xv = x.bytes.view();
          return x.type_code == y.type_code &&
                 std::equal(xv.begin(), xv.end(), y.bytes.begin(), y.bytes.end());
        } else {
          // The remaining case has no payload, so matching indexes are enough for equality.
          return true;
        }
      },
      a.v);
}

// Builds a row's key from its three key cells. Str alone gives a Map key. No str and no actor with
// counter 0 gives the head element. An actor with counter 5 gives ElemId OpId(5, actor). No cells
// at all is missing_key; every other mix is invalid_key, such as str with an actor, actor with
// counter 0, or a counter above 0xffffffff.
std::expected<KeyRef, ReadOpError> KeyRef::try_load(std::optional<std::string_view> key_str,
                                                    std::optional<ActorIdx> key_actor,
                                                    std::optional<std::int64_t> key_ctr) {
  if (!key_str && !key_actor && !key_ctr) return std::unexpected(ReadOpError::missing_key());
  if (key_str && !key_actor && !key_ctr) return KeyRef{Map{CowStr::borrowed(*key_str)}};
  if (!key_str && key_ctr) {
    if (!key_actor && *key_ctr == 0) return KeyRef{Seq{ElemId::head()}};
    if (key_actor && *key_ctr >= 1 && *key_ctr <= 0xffffffff)
      return KeyRef{Seq{ElemId{OpId(static_cast<std::uint32_t>(*key_ctr), key_actor->v)}}};
  }
  return std::unexpected(ReadOpError::invalid_key());
}

}  // namespace ambrel::op_set2::types
