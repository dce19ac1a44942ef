// Debug forms and equality of the document's scalar values.
#include "ambrel/values/value.hpp"

#include "ambrel/values/scalar_forms.hpp"
#include "ambrel/values/types.hpp"
#include "base/invariant.hpp"
#include "platform/unicode.hpp"

namespace ambrel::value {

// Prints both fields, though Counter equality compares only `current`; start 1 and current 4 give
// "Counter { start: 1, current: 4 }".
std::string Counter::debug() const {
  return "Counter { start: " + std::to_string(start) + ", current: " + std::to_string(current) +
         " }";
}

std::string ScalarValue::debug() const {
  return scalar_forms::debug(*this);
}

bool operator==(const ScalarValue& a, const ScalarValue& b) noexcept {
  return scalar_forms::equal(a, b);
}

Value Value::from_char(char32_t c) {
  // Surrogates (D800 to DFFF) and anything above 10FFFF have no UTF-8 form, so they stop the
  // process with exit 101 instead of returning an error; callers must reject such input first.
  ULNO_ASSERT(c <= 0x10ffff && (c < 0xd800 || c > 0xdfff), "character is not a scalar value");
  std::string s;
  ulno::platform::append_utf8(s, c);
  return scalar(ScalarValue{ScalarValue::Str{std::move(s)}});
}

std::string Value::debug() const {
  // The object form names only the type, since a Value does not hold the object's id.
  if (is_object()) return "Object(" + std::string(types::debug_name(obj_type())) + ")";
  return "Scalar(" + scalar().debug() + ")";
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.is_object() != b.is_object()) return false;
  if (a.is_object()) return a.obj_type() == b.obj_type();
  // scalar() reads through an owned copy or a borrowed pointer alike, so owned and borrowed forms
  // of one scalar compare equal.
  return a.scalar() == b.scalar();
}

}  // namespace ambrel::value
