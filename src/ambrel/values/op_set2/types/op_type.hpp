// What a stored operation does, as the operation set reads it: the operation
// type made from a row's action, value, mark name and expand flag, the
// borrowed value of an operation, and the name and value of a mark.
//
//   action      row                      OpType
//   MakeMap     -                        Make(Map)        (Table, List, Text alike)
//   Set         value v                  Put(v)
//   Delete      -                        Delete
//   Increment   Int n, or Uint n         Increment(n)     (a Uint taken bit for bit)
//   Mark        with a mark name         MarkBegin(expand, MarkData { name, v })
//   Mark        without                  MarkEnd(expand)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ambrel/values/op_set2/types.hpp"

namespace ambrel::op_set2::types {

// The name and value of a mark-begin operation. Copying copies owned parts;
// borrowed parts stay borrowed. Debug: MarkData { name: "b", value: Null }.
struct MarkData {
  CowStr name;
  ScalarValue value;

  // The same mark owning its name and payload.
  MarkData into_owned() &&;
  std::string debug() const;
  friend bool operator==(const MarkData&, const MarkData&) = default;
};

// The value of an operation: the type of the object it makes, or a scalar.
struct ValueRef {
  struct Object {
    ObjType type;
    friend bool operator==(const Object&, const Object&) = default;
  };
  struct Scalar {
    ScalarValue value;
    friend bool operator==(const Scalar&, const Scalar&) = default;
  };
  std::variant<Object, Scalar> v;

  std::string debug() const;  // Object(Text), Scalar(Str("a"))
  friend bool operator==(const ValueRef&, const ValueRef&) = default;
};

struct OpType {
  struct Make {
    ObjType type;
  };
  struct Delete {};
  struct Increment {
    std::int64_t by;
  };
  struct Put {
    ScalarValue value;
  };
  struct MarkBegin {
    bool expand;
    MarkData data;
  };
  struct MarkEnd {
    bool expand;
  };
  std::variant<Make, Delete, Increment, Put, MarkBegin, MarkEnd> v;

  // The type of a stored row (see the table above); payloads stay borrowed
  // where they were. REQUIRES: an Increment's value is an Int or a Uint
  // (rows are checked when they are read; another value is a broken
  // invariant).
  static OpType from_action_and_value(Action action, const ScalarValue& value,
                                      const std::optional<CowStr>& mark_name, bool expand);
};

}  // namespace ambrel::op_set2::types
