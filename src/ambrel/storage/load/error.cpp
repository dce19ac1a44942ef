// Texts of the loader's error.
#include "ambrel/storage/load/error.hpp"

namespace ambrel::storage::load {

// The factories set parse_ for Parse and reconstruct_ for InflateDocument, so each case
// dereferences the pointer its kind was built with.
std::string Error::message() const {
  switch (kind_) {
    case Kind::Parse:
      return "unable to parse chunk: " + parse_->message();
    case Kind::InflateDocument:
      return "error inflating document chunk ops: " + reconstruct_->message();
    case Kind::BadChecksum:
      break;
  }
  return "bad checksum";
}

// Mirrors message, with the variant name around the payload's debug form in place of the prefixed
// text.
std::string Error::debug() const {
  switch (kind_) {
    case Kind::Parse:
      return "Parse(" + parse_->debug() + ")";
    case Kind::InflateDocument:
      return "InflateDocument(" + reconstruct_->debug() + ")";
    case Kind::BadChecksum:
      break;
  }
  return "BadChecksum";
}

}  // namespace ambrel::storage::load
