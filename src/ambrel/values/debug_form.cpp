// Shared debug-form pieces.
#include "ambrel/values/debug_form.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace ambrel::debug_form {

std::string f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // With no format argument, to_chars writes the shortest text that reads back as the same double,
  // and 64 bytes hold any such text.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, r.ptr);
  // A whole number prints with neither a point nor an exponent, so 3 becomes "3.0"; 1e+20 already
  // has an 'e' and is left alone.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace ambrel::debug_form
