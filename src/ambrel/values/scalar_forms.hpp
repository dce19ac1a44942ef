// Debug form and equality shared by the engine's two scalar types (the
// document's owned one and the operation set's borrowing one): both are a
// variant of the same named alternatives, whose payloads differ only in
// whether they own their bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "ambrel/values/debug_form.hpp"
#include "base/quote.hpp"

namespace ambrel::scalar_forms {

// A payload with view() returns that view. Any other payload must convert to a byte span, so
// debug_form::byte_list receives bytes either way.
template <class P>
auto payload_view(const P& p) {
  if constexpr (requires { p.view(); }) {
    return p.view();
  } else {
    return std::span<const std::uint8_t>(p);
  }
}

// S must name Bytes, Str, Int, Uint, F64, Timestamp, Boolean, Unknown and Null as member types,
// since each branch matches the payload type against one of them.
template <class S>
std::string debug(const S& s) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, typename S::Bytes>) {
          return "Bytes(" + debug_form::byte_list(payload_view(x.v)) + ")";
        } else if constexpr (std::is_same_v<T, typename S::Str>) {
          // A Str payload that has view() is quoted through that view; otherwise the payload
          // itself is passed to quote_debug.
          if constexpr (requires { x.v.view(); }) {
            return "Str(" + ulno::base::quote_debug(x.v.view()) + ")";
          } else {
            return "Str(" + ulno::base::quote_debug(x.v) + ")";
          }
        } else if constexpr (std::is_same_v<T, typename S::Int>) {
          return "Int(" + std::to_string(x.v) + ")";
        } else if constexpr (std::is_same_v<T, typename S::Uint>) {
          return "Uint(" + std::to_string(x.v) + ")";
        } else if constexpr (std::is_same_v<T, typename S::F64>) {
          return "F64(" + debug_form::f64(x.v) + ")";
        } else if constexpr (std::is_same_v<T, typename S::Timestamp>) {
          return "Timestamp(" + std::to_string(x.v) + ")";
        } else if constexpr (std::is_same_v<T, typename S::Boolean>) {
          return x.v ? "Boolean(true)" : "Boolean(false)";
        } else if constexpr (std::is_same_v<T, typename S::Unknown>) {
          return "Unknown { type_code: " + std::to_string(x.type_code) +
                 ", bytes: " + debug_form::byte_list(payload_view(x.bytes)) + " }";
        } else if constexpr (std::is_same_v<T, typename S::Null>) {
          return "Null";
        } else if constexpr (requires { x.debug(); }) {
          return "Counter(" + x.debug() + ")";  // the document's counter
        } else {
          return "Counter(" + std::to_string(x.v) + ")";
        }
      },
      s.v);
}

// Same variant and equal payloads; floats by IEEE comparison.
template <class S>
bool equal(const S& a, const S& b) noexcept {
  // The index check comes first so that std::get<T>(b.v) below is reached only when b holds the
  // same alternative and cannot throw.
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, typename S::Unknown>) {
          // Unknown values must agree on both the type code and the bytes, compared with the
          // payload's own ==.
          return x.type_code == y.type_code && x.bytes == y.bytes;
        } else if constexpr (std::is_same_v<T, typename S::Null>) {
          return true;
        } else if constexpr (requires { x.v; }) {
          return x.v == y.v;
        } else {
          return x == y;
        }
      },
      a.v);
}

}  // namespace ambrel::scalar_forms
