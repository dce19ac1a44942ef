/*
 * Turns column errors into text. A Path stores its names innermost first; display walks them
 * backwards and joins them with ":", while debug keeps the stored order and quotes each name. The
 * two forms of DecodeColumnError are chosen by kind, and only InvalidValue shows its reason.
 */
#include "ambrel/storage_format/columnar/encoding/col_error.hpp"

#include <string>

#include "base/quote.hpp"

namespace ambrel::columnar::encoding {

namespace col_error {

std::string Path::display() const {
  std::string out;
  // Names {"counter", "key"} display as "key:counter".
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
    if (!out.empty()) out += ':';
    out += *it;
  }
  return out;
}

std::string Path::debug() const {
  std::string out = "Path([";
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i != 0) out += ", ";
    out += ulno::base::quote_debug(names_[i]);
  }
  return out + "])";
}

}  // namespace col_error

std::string DecodeColumnError::message() const {
  if (kind_ == Kind::UnexpectedNull) return "unexpected null in column " + path_.display();
  return "invalid value in column " + path_.display() + ": " + reason_;
}

std::string DecodeColumnError::debug() const {
  std::string out = "DecodeColumnError { path: " + path_.debug() + ", error: ";
  if (kind_ == Kind::UnexpectedNull) {
    out += "UnexpectedNull";
  } else {
    out += "InvalidValue { reason: " + ulno::base::quote_debug(reason_) + " }";
  }
  return out + " }";
}

}  // namespace ambrel::columnar::encoding
