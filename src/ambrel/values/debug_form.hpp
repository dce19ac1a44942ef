// Pieces of the engine's debug forms shared by its value and id types.
#pragma once

#include <string>

#include "base/quote.hpp"

namespace ambrel::debug_form {

// Bytes as a bracketed list of decimal numbers: [1, 2, 255].
using ulno::base::byte_list;

// A float in its shortest round-trip form, with ".0" added to whole
// numbers: 1.0, 0.1, -0.0, inf, NaN.
std::string f64(double v);

}  // namespace ambrel::debug_form
