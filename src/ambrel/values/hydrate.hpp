// Hydrated values: a document value materialised whole, independent of the
// operation set, as patches carry it. A scalar, or a map, list or text with
// its contents in ordinary containers. A hydrated value owns everything in
// it; copies are deep.
//
// Made when an operation is recorded in a patch: an object-making
// operation gives an empty object of its type (a table hydrates as a map;
// a text holds an empty text value in the document's text encoding), any
// other operation its scalar, copied.
//
// Debug forms (map entries in key order, so the form does not depend on
// hash order):
//   Scalar(Int(1))
//   Map(Map({"a": MapValue { value: Scalar(Int(1)), conflict: false }}))
//   List([ListValue { value: Scalar(Null), marks: {}, conflict: false }])
//   Text(Text { value: "ab", marks: {"bold": Boolean(true)} })
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/sequence_tree.hpp"
#include "ambrel/values/text_value.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::hydrate {

class Value;

// Owns one T on the heap and copies it deeply: lets the containers of a
// hydrated value hold hydrated values. Empty only once moved from.
template <class T>
class Box {
 public:
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&& o) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&& o) noexcept = default;
  ~Box() = default;

  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

// The marks covering a text or a list element, by name.
using Marks = std::unordered_map<std::string, value::ScalarValue>;

namespace map {
struct MapValue {
  Box<Value> value;
  bool conflict = false;  // the key holds conflicting values
  std::string debug() const;
  friend bool operator==(const MapValue&, const MapValue&) = default;
};
struct Map {
  std::unordered_map<std::string, MapValue> values;
  std::string debug() const;
  friend bool operator==(const Map&, const Map&) = default;
};
}  // namespace map

namespace list {
struct ListValue {
  Box<Value> value;
  Marks marks;
  bool conflict = false;
  std::string debug() const;
  friend bool operator==(const ListValue&, const ListValue&) = default;
};
struct List {
  sequence_tree::SequenceTree<ListValue> values;
  std::string debug() const;
  friend bool operator==(const List&, const List&) = default;
};
}  // namespace list

namespace text {
struct Text {
  text_value::ConcreteTextValue value;
  Marks marks;
  std::string debug() const;
  friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace text

using list::List;
using list::ListValue;
using map::Map;
using map::MapValue;
using text::Text;

class Value {
 public:
  using Variant = std::variant<value::ScalarValue, Map, List, Text>;

  explicit Value(Variant v) : v_(std::move(v)) {}

  // The value that stands for a new object of type t: an empty map (also
  // for a table), an empty list, or an empty text in `encoding` without
  // marks.
  static Value make(types::ObjType t, types::TextEncoding encoding);
  // A scalar, taken over.
  static Value make(value::ScalarValue s) { return Value(Variant(std::move(s))); }
  // The operation set's scalar, copied (its payload may be borrowed).
  static Value make(const op_set2::types::ScalarValue& s);
  // A document value: an object as make(type), a scalar copied.
  static Value make(const value::Value& v, types::TextEncoding encoding);

  bool is_object() const noexcept { return v_.index() != 0; }
  const Variant& get() const noexcept { return v_; }
  Variant& get() noexcept { return v_; }

  std::string debug() const;
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

}  // namespace ambrel::hydrate
