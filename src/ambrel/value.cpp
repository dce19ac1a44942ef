// Debug forms and equality of the document's scalar values.
#include "ambrel/value.hpp"

#include "ambrel/scalar_forms.hpp"

namespace ambrel::value {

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

}  // namespace ambrel::value
