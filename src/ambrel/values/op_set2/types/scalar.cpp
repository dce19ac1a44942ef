// The operation set's scalar in its stored form (value metadata and raw
// bytes) and its conversions to and from the document's owned scalar.
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "base/bytes.hpp"
#include "tressel/pack.hpp"

namespace ambrel::op_set2::types {

// Str and any value outside the four enumerators both reach the trailing return, so each gives
// "invalid string".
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

// This follows the same pattern as message: Str and out-of-range values fall through to "Str".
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

// This wraps read_raw, turning its optional error into an unexpected and otherwise returning the
// decoded value.
std::expected<ScalarValue, ReadScalarError> ScalarValue::from_raw(
    meta::ValueMeta meta, std::span<const std::uint8_t> raw) {
  ScalarValue v;
  if (auto e = read_raw(meta, raw, v)) return std::unexpected(*e);
  return v;
}

// Decoding is chosen by the metadata's type code alone. Each case emplaces only after its decode
// succeeds, so on error out keeps whatever alternative it held before. For codes 0–2 the bytes are
// ignored because the value is the code itself.
std::optional<ReadScalarError> ScalarValue::read_raw(meta::ValueMeta meta,
                                                     std::span<const std::uint8_t> raw,
                                                     ScalarValue& out) {
  using ulno::base::LebMode;
  // Int, Counter and Timestamp share one strict signed LEB128 decode, and the tag argument's type
  // T only selects which alternative receives the number.
  const auto sleb = [raw, &out]<class T>(T) -> std::optional<ReadScalarError> {
    auto r = ulno::base::read_sleb128(raw, LebMode::Strict);
    if (!r) return ReadScalarError::Leb;
    out.v.emplace<T>(T{r->value});
    return std::nullopt;
  };
  switch (meta.type_code()) {
    case 0:
      out.v.emplace<Null>();
      return std::nullopt;
    case 1:
      out.v.emplace<Boolean>(Boolean{false});
      return std::nullopt;
    case 2:
      out.v.emplace<Boolean>(Boolean{true});
      return std::nullopt;
    case 3: {
      auto r = ulno::base::read_uleb128(raw, LebMode::Strict);
      if (!r) return ReadScalarError::Uleb;
      out.v.emplace<Uint>(Uint{r->value});
      return std::nullopt;
    }
    case 4:
      return sleb(Int{});
    case 5: {
      // A float needs exactly 8 bytes; both shorter and longer input give the Float error.
      if (raw.size() != 8) return ReadScalarError::Float;
      std::uint64_t bits = 0;
      // The bytes are read little-endian, with raw[7] shifted in first and raw[0] ending lowest.
      // For example, 00 00 00 00 00 00 F0 3F gives 0x3FF0000000000000, which is 1.0.
      for (std::size_t i = 8; i-- > 0;) bits = bits << 8 | raw[i];
      out.v.emplace<F64>(F64{std::bit_cast<double>(bits)});
      return std::nullopt;
    }
    case 6:
      return read_str(raw, out);
    case 7:
      // Bytes keeps raw as a borrowed payload. into_owned is what detaches it from the column's
      // storage.
      out.v.emplace<Bytes>().v.set_borrowed(raw);
      return std::nullopt;
    case 8:
      return sleb(Counter{});
    case 9:
      return sleb(Timestamp{});
    default:
      // Any code above 9 is kept together with its code and bytes, so as_raw and append_raw can
      // write it back unchanged.
      out.v.emplace<Unknown>(Unknown{meta.type_code(), CowBytes::borrowed(raw)});
      return std::nullopt;
  }
}

// Null and Boolean have no bytes, because read_raw takes their value from the type code alone.
// Str, Bytes and Unknown return a borrowed view of their own payload, and numeric types are
// re-encoded into an owned buffer.
std::optional<CowBytes> ScalarValue::as_raw() const {
  return std::visit(
      [this](const auto& x) -> std::optional<CowBytes> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, Boolean>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Str>) {
          const std::string_view s = x.v.view();
          return CowBytes::borrowed({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return CowBytes::borrowed(x.v.view());
        } else if constexpr (std::is_same_v<T, Unknown>) {
          return CowBytes::borrowed(x.bytes.view());
        } else {
          // Numeric alternatives are encoded by append_raw; for example, Uint 300 becomes AC 02.
          std::vector<std::uint8_t> out;
          append_raw(out);
          return CowBytes::owned(std::move(out));
        }
      },
      v);
}

// This appends to out without clearing it. Null and Boolean match no branch, so they add nothing.
void ScalarValue::append_raw(std::vector<std::uint8_t>& out) const {
  const auto append = [&out](std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Uint>) {
          ulno::base::append_uleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, Int> || std::is_same_v<T, Counter> ||
                             std::is_same_v<T, Timestamp>) {
          ulno::base::append_sleb128(out, x.v);
        } else if constexpr (std::is_same_v<T, F64>) {
          // The float is written low byte first, mirroring read_raw's loop, so the 8 bytes
          // round-trip to the same bits.
          const auto bits = std::bit_cast<std::uint64_t>(x.v);
          for (std::size_t i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        } else if constexpr (std::is_same_v<T, Str>) {
          const std::string_view s = x.v.view();
          append({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        } else if constexpr (std::is_same_v<T, Bytes>) {
          append(x.v.view());
        } else if constexpr (std::is_same_v<T, Unknown>) {
          append(x.bytes.view());
        }
      },
      v);
}

value::ScalarValue ScalarValue::to_owned() const {
  // A copy is made so the consuming into_legacy can run without touching this value.
  return ScalarValue(*this).into_legacy();
}

// Str is copied into a std::string. Bytes and Unknown hand over their buffers through take().
value::ScalarValue ScalarValue::into_legacy() && {
  using Out = value::ScalarValue;
  return std::visit(
      [](auto&& x) -> Out {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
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
          // A counter becomes the document's counter with its first two fields both set to the
          // stored value. The comparison below reads only its current field.
          return {value::Counter{x.v, x.v}};
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          return {Out::Timestamp{x.v}};
        } else if constexpr (std::is_same_v<T, Boolean>) {
          return {Out::Boolean{x.v}};
        } else if constexpr (std::is_same_v<T, Unknown>) {
          return {Out::Unknown{x.type_code, std::move(x.bytes).take()}};
        } else {
          // Null is the only alternative left for this branch.
          return {Out::Null{}};
        }
      },
      std::move(v));
}

// Only Bytes, Str and Unknown hold payloads that can be borrowed; every other alternative is moved
// out as it is.
ScalarValue ScalarValue::into_owned() && {
  if (auto* b = std::get_if<Bytes>(&v)) return {Bytes{std::move(b->v).into_owned()}};
  if (auto* s = std::get_if<Str>(&v)) return {Str{std::move(s->v).into_owned()}};
  if (auto* u = std::get_if<Unknown>(&v))
    return {Unknown{u->type_code, std::move(u->bytes).into_owned()}};
  return std::move(*this);
}

bool operator==(const ScalarValue& a, const value::ScalarValue& b) noexcept {
  using In = value::ScalarValue;
  // Equal indices are treated as the same alternative, so both variants must list their
  // alternatives in the same order. Differing alternatives, such as Int 1 against Uint 1, compare
  // unequal.
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarValue::Bytes>) {
          const auto& y = std::get<In::Bytes>(b.v).v;
          const auto xv = x.v.view();
          // The four-iterator std::equal also fails when the lengths differ.
          return std::equal(xv.begin(), xv.end(), y.begin(), y.end());
        } else if constexpr (std::is_same_v<T, ScalarValue::Str>) {
          return x.v.view() == std::get<In::Str>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Int>) {
          return x.v == std::get<In::Int>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Uint>) {
          return x.v == std::get<In::Uint>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::F64>) {
          // This is an IEEE comparison: NaN is unequal to itself, and 0.0 equals -0.0.
          return x.v == std::get<In::F64>(b.v).v;
        } else if constexpr (std::is_same_v<T, ScalarValue::Counter>) {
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
          return true;
        }
      },
      a.v);
}

}  // namespace ambrel::op_set2::types
