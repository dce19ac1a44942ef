/*
 * Renders a chunk parse error as text: message() for readers, prefixing the wrapped error's own
 * message, and debug() naming the kind with the wrapped error's debug form in parentheses. Both
 * switch on kind_ and read the payload through the typed accessors, so each kind must hold its
 * matching alternative.
 */
#include "ambrel/storage_format/storage/chunk/error.hpp"

#include <string>

namespace ambrel::storage::chunk::error {

std::string Chunk::message() const {
  switch (kind_) {
    case Kind::LeftoverData:
      return "there was data in a chunk leftover after parsing";
    case Kind::Leb128:
      return std::string(parse::leb128::message(leb128()));
    case Kind::Bundle:
      return "failed to parse bundle: " + bundle().message();
    case Kind::Header:
      return "failed to parse header: " + header().message();
    case Kind::Change:
      return "bad change chunk: " + change().message();
    case Kind::Document:
      return "bad document chunk: " + document().message();
    case Kind::Deflate:
      // Deflate holds no payload; it leaves the switch for the shared return below.
      break;
  }
  return "unable to decompresse compressed chunk";
}

std::string Chunk::debug() const {
  switch (kind_) {
    case Kind::LeftoverData:
      return "LeftoverData";
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(leb128())) + ")";
    case Kind::Bundle:
      return "Bundle(" + bundle().debug() + ")";
    case Kind::Header:
      return "Header(" + header().debug() + ")";
    case Kind::Change:
      return "Change(" + change().debug() + ")";
    case Kind::Document:
      return "Document(" + document().debug() + ")";
    case Kind::Deflate:
      break;
  }
  return "Deflate";
}

}  // namespace ambrel::storage::chunk::error
