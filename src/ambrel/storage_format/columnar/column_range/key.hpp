// Keys of change operations, read from an actor column (run-length
// unsigned), a counter column (delta) and a string column (run-length
// strings). Rules, first match wins:
//   actor, counter and string all present   invalid value "too many values"
//   only the string                         Prop(string)
//   no actor, counter 0, no string          Elem(head)
//   actor a, counter c, no string           Elem((c, a)); c < 0 is invalid
//                                           "negative value for counter";
//                                           c = 0 is the head when a = 0 and
//                                           invalid "counter 0 with an
//                                           actor" otherwise
//   all absent                              end
//   no actor otherwise                      unexpected null in "actor"
//   no counter otherwise                    unexpected null in "counter"
// A counter or actor index above 2^32 - 1 is an invalid value of its column.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::columnar::column_range {

using encoding::DecodeColumnError;

namespace key {

// A map key, or the element id a sequence position is given by (the head is
// (0, 0)). Actor indexes are the change's own.
struct Key {
  struct Prop {
    std::string key;
  };
  struct Elem {
    types::ElemId elem;
  };
  std::variant<Prop, Elem> v;

  // The operation set's key, with the element's actor index taken through
  // `mapping` (change actor index -> document actor index). The head is not
  // looked up. An index past the mapping is InvalidActorIndex.
  std::expected<op_set2::types::KeyRef, error::AmbrelError> map(
      const std::vector<std::uint32_t>& mapping) const;

  friend bool operator==(const Key& a, const Key& b) noexcept;
};

}  // namespace key

// A key as next_view gives it: the map key viewed in the string column's
// bytes, or else the element.
struct KeyView {
  std::optional<std::string_view> prop;
  types::ElemId elem;
};

class KeyIter {
 public:
  KeyIter(encoding::Bytes actor, encoding::Bytes counter, encoding::Bytes string)
      : actor_(actor), counter_(counter), string_(string) {}

  // The next key, nothing at the end.
  std::optional<std::expected<key::Key, DecodeColumnError>> next();
  // The same with a map key borrowed from the column bytes.
  std::optional<std::expected<KeyView, DecodeColumnError>> next_view();

 private:
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder counter_;
  encoding::RleDecoder<std::string_view> string_;
};

}  // namespace ambrel::columnar::column_range
