// Error conventions.
//
// Failures are values: std::expected<T, E> where E is a small enum class (or
// a struct holding one) with a free or member `message()` that returns the
// system's fixed English text. An error that wraps another prints
// "outer: inner"; `wrap_message` builds that text.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

namespace ulno::base {

template <class T, class E>
using Result = std::expected<T, E>;

// An error type whose instances can describe themselves.
template <class E>
concept Describable = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};

// "outer: inner", the form of every wrapped error message.
inline std::string wrap_message(std::string_view outer, std::string_view inner) {
  std::string out;
  out.reserve(outer.size() + 2 + inner.size());
  out.append(outer).append(": ").append(inner);
  return out;
}

}  // namespace ulno::base
