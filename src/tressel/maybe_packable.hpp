// Owned values handed to a column edit whose value type is a view.
//
// Text and byte-string column values are views (`std::string_view`,
// `raw::ByteString`): a decoded value points into its slab, and an edit's
// encoder state and slab writer keep views of the values they are given
// until the new slabs are made. A value that arrives owned (the operation
// set's splices hand over `std::optional<std::string>`) is therefore moved
// into an `OwnedValues`, which keeps it at a fixed address for as long as it
// lives, and the edit works on the view of it.
//
//   OwnedValues keep;
//   std::optional<std::string_view> v = keep.maybe_packable(std::optional<std::string>("abc"));
//   // *v views the kept "abc" until `keep` is dropped
#pragma once

#include <concepts>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tressel/byte_string.hpp"

namespace tressel::pack {

class OwnedValues {
 public:
  OwnedValues() = default;
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;

  // Absent stays absent and keeps nothing; a present value is moved in, not
  // copied, and its packable view returned (valid while this object lives).
  std::optional<std::string_view> maybe_packable(std::optional<std::string>&& text) {
    if (!text) return std::nullopt;
    texts_.push_front(std::move(*text));
    return std::string_view(texts_.front());
  }
  std::optional<raw::ByteString> maybe_packable(std::optional<std::vector<std::uint8_t>>&& bytes) {
    if (!bytes) return std::nullopt;
    bytes_.push_front(std::move(*bytes));
    return raw::ByteString{bytes_.front()};
  }

 private:
  // Nodes never move, and neither do the values in them.
  std::forward_list<std::string> texts_;
  std::forward_list<std::vector<std::uint8_t>> bytes_;
};

namespace detail {
template <class V>
struct OptionalOf {
  using type = std::optional<V>;
};
template <class V>
struct OptionalOf<std::optional<V>> {
  using type = std::optional<V>;
};
}  // namespace detail

// The optional owned form of an element of type V (a value or an optional).
template <class V>
using OptionalOf = typename detail::OptionalOf<std::remove_cvref_t<V>>::type;

// An element, as a range hands it over (V is its reference type), that owns
// a value a column of T keeps only a view of: an owned text for a text
// column, an owned byte vector for a byte-string column, each bare or
// optional, and not an lvalue (an lvalue stays the caller's, viewed).
template <class V, class T>
concept HandsOverOwned = !std::is_lvalue_reference_v<V> &&
                         ((std::same_as<T, std::string_view> &&
                           std::same_as<OptionalOf<V>, std::optional<std::string>>) ||
                          (std::same_as<T, raw::ByteString> &&
                           std::same_as<OptionalOf<V>, std::optional<std::vector<std::uint8_t>>>));

}  // namespace tressel::pack
