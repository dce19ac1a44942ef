// The document's owned scalar value, as handed to callers and built by
// transactions. Copies are deep.
//
// Equality: different variants are never equal (Int 1 != Uint 1); F64 by
// IEEE comparison (NaN equals nothing, 0.0 equals -0.0); Counter by its
// current value only.
//
// A `Value` is what a read of a property yields: an object of some type
// (its id travels beside it) or a scalar, held as a copy of its own or as a
// reference to a scalar the document owns (valid no longer than the read
// that produced it); both read the same.
//
// Debug forms: Object(Text), Scalar(Str("a")), Int(5), Str("a\"b"),
// Bytes([1, 2]), F64(1.0), Boolean(true),
// Counter(Counter { start: 1, current: 4 }),
// Unknown { type_code: 12, bytes: [1, 2] }, Null.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ambrel::types {
enum class ObjType : std::uint8_t;  // types.hpp
}  // namespace ambrel::types

namespace ambrel::value {

struct Counter {
  std::int64_t start = 0;
  std::int64_t current = 0;

  std::string debug() const;
  friend bool operator==(const Counter& a, const Counter& b) noexcept {
    return a.current == b.current;
  }
};

struct ScalarValue {
  struct Bytes {
    std::vector<std::uint8_t> v;
  };
  struct Str {
    std::string v;
  };
  struct Int {
    std::int64_t v;
  };
  struct Uint {
    std::uint64_t v;
  };
  struct F64 {
    double v;
  };
  struct Timestamp {
    std::int64_t v;
  };
  struct Boolean {
    bool v;
  };
  struct Unknown {
    std::uint8_t type_code;
    std::vector<std::uint8_t> bytes;
  };
  struct Null {};

  using Variant =
      std::variant<Bytes, Str, Int, Uint, F64, Counter, Timestamp, Boolean, Unknown, Null>;
  Variant v = Null{};

  std::string debug() const;
  friend bool operator==(const ScalarValue& a, const ScalarValue& b) noexcept;
};

class Value {
 public:
  struct Object {
    types::ObjType type;
  };
  // A scalar of its own or a reference to one the document owns.
  class Scalar {
   public:
    explicit Scalar(ScalarValue v) : v_(std::move(v)) {}
    explicit Scalar(const ScalarValue* borrowed) noexcept : v_(borrowed) {}
    const ScalarValue& get() const noexcept {
      const auto* own = std::get_if<ScalarValue>(&v_);
      return own != nullptr ? *own : *std::get<const ScalarValue*>(v_);
    }
    bool is_borrowed() const noexcept { return v_.index() == 1; }

   private:
    std::variant<ScalarValue, const ScalarValue*> v_;
  };

  static Value object(types::ObjType t) noexcept { return Value(Object{t}); }
  static Value scalar(ScalarValue v) { return Value(Scalar(std::move(v))); }
  // REQUIRES: `v` outlives the value.
  static Value borrowed(const ScalarValue& v) noexcept { return Value(Scalar(&v)); }
  // A scalar holding the string of the one character `c`, as text splicing
  // inserts it.
  // REQUIRES: `c` is a Unicode scalar value (not a surrogate, at most
  // U+10FFFF).
  static Value from_char(char32_t c);

  bool is_object() const noexcept { return std::holds_alternative<Object>(v_); }
  // REQUIRES: is_object().
  types::ObjType obj_type() const noexcept { return std::get<Object>(v_).type; }
  // REQUIRES: !is_object().
  const ScalarValue& scalar() const noexcept { return std::get<Scalar>(v_).get(); }
  bool is_borrowed() const noexcept { return !is_object() && std::get<Scalar>(v_).is_borrowed(); }

  std::string debug() const;
  // Same variant, same object type or equal scalars, owned or borrowed alike.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  explicit Value(Object o) noexcept : v_(o) {}
  explicit Value(Scalar s) : v_(std::move(s)) {}
  std::variant<Object, Scalar> v_;
};

}  // namespace ambrel::value
