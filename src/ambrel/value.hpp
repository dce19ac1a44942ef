// The document's owned scalar value, as handed to callers and built by
// transactions. Copies are deep.
//
// Equality: different variants are never equal (Int 1 != Uint 1); F64 by
// IEEE comparison (NaN equals nothing, 0.0 equals -0.0); Counter by its
// current value only.
//
// Debug forms: Int(5), Str("a\"b"), Bytes([1, 2]), F64(1.0), Boolean(true),
// Counter(Counter { start: 1, current: 4 }), Unknown { type_code: 12,
// bytes: [1, 2] }, Null.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

}  // namespace ambrel::value
