// Debug form of the row-read error.
#include "ambrel/op_set2/op_set/op_iter.hpp"

#include "base/quote.hpp"

namespace ambrel::op_set2::op_set::op_iter {

std::string ReadOpError::debug() const {
  return "InvalidOpId(" + ulno::base::quote_debug(text_) + ")";
}

}  // namespace ambrel::op_set2::op_set::op_iter
