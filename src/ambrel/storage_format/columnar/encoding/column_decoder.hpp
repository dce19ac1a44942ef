// Taking one item of a column as a change operation needs it, with errors
// that name the column.
//
//   next_in_col(reader, name)        the item is required
//   maybe_next_in_col(decoder, name) the column is optional
//
// `reader` is either a column-range reader (its next() yields nothing at the
// end, else an item or a DecodeColumnError) or a raw decoder (RleDecoder,
// BooleanDecoder, DeltaDecoder).
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ambrel/storage_format/columnar/encoding/col_error.hpp"
#include "ambrel/storage_format/columnar/encoding/rle.hpp"

namespace ambrel::columnar::encoding {

namespace detail {

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

// The value type of a raw decoder's items: for Item<T> (nullable) T, for a
// plain optional<bool> (the boolean decoder) bool.
template <class R>
using raw_item_t = typename std::remove_cvref_t<decltype(*std::declval<R&>().try_next())>;

}  // namespace detail

// A column-range reader: next() gives nothing at the end of its columns, or
// an item, or a DecodeColumnError.
template <class R>
concept ColumnReader = requires(R& r) {
  {r.next()};
  requires detail::is_optional<std::remove_cvref_t<decltype(r.next())>>::value;
};

// A raw decoder: try_next() gives an item or a raw::Error.
template <class R>
concept RawItemDecoder = requires(R& r) {
  {r.try_next()};
};

// A column-range reader's next item: the end is UnexpectedNull(name); an
// error gains `name` as its outer column.
template <ColumnReader R>
auto next_in_col(R& reader, std::string_view name)
    -> std::expected<typename std::remove_cvref_t<decltype(*reader.next())>::value_type,
                     DecodeColumnError> {
  auto item = reader.next();
  if (!item) return std::unexpected(DecodeColumnError::unexpected_null(name));
  if (!*item) return std::unexpected(std::move(item->error()).in_column(name));
  return std::move(**item);
}

// A raw decoder's next value: the end and a null are UnexpectedNull(name); a
// raw error is decode_raw(name, error).
template <RawItemDecoder D>
requires(!ColumnReader<D>) auto next_in_col(D& decoder, std::string_view name) {
  auto item = decoder.try_next();
  using I = detail::raw_item_t<D>;  // Item<T> or optional<bool>
  using V = typename I::value_type;
  if constexpr (detail::is_optional<V>::value) {
    using T = typename V::value_type;
    using Out = std::expected<T, DecodeColumnError>;
    if (!item) return Out(std::unexpect, DecodeColumnError::decode_raw(name, item.error()));
    if (!*item || !**item) return Out(std::unexpect, DecodeColumnError::unexpected_null(name));
    return Out(std::move(***item));
  } else {
    using Out = std::expected<V, DecodeColumnError>;
    if (!item) return Out(std::unexpect, DecodeColumnError::decode_raw(name, item.error()));
    if (!*item) return Out(std::unexpect, DecodeColumnError::unexpected_null(name));
    return Out(std::move(**item));
  }
}

// An optional column's next value: the end and a null give nothing; a raw
// error is decode_raw(name, error).
template <RawItemDecoder D>
auto maybe_next_in_col(D& decoder, std::string_view name) {
  auto item = decoder.try_next();
  using I = detail::raw_item_t<D>;
  using V = typename I::value_type;
  if constexpr (detail::is_optional<V>::value) {
    using T = typename V::value_type;
    using Out = std::expected<std::optional<T>, DecodeColumnError>;
    if (!item) return Out(std::unexpect, DecodeColumnError::decode_raw(name, item.error()));
    if (!*item) return Out(std::optional<T>{});
    return Out(std::move(**item));
  } else {
    using Out = std::expected<std::optional<V>, DecodeColumnError>;
    if (!item) return Out(std::unexpect, DecodeColumnError::decode_raw(name, item.error()));
    return Out(std::move(*item));
  }
}

}  // namespace ambrel::columnar::encoding
