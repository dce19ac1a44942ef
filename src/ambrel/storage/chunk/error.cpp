/*
 * Turns header and chunk errors into their display message and debug text. A chunk error of kind
 * Leb128 uses its held header error's text, so it reads exactly like the LEB128 error. A chunk
 * error of kind Header wraps the same text with a prefix or parentheses.
 */
#include "ambrel/storage/chunk/error.hpp"

#include <string>

namespace ambrel::storage::chunk::error {

std::string Header::message() const {
  switch (kind_) {
    case Kind::Leb128:
      return std::string(parse::leb128::message(leb_));
    case Kind::UnknownChunkType:
      return "unknown chunk type: " + std::to_string(type_);
    case Kind::InvalidMagicBytes:
      // This kind leaves the switch, so every path reaches a return.
      break;
  }
  return "Invalid magic bytes";
}

std::string Header::debug() const {
  switch (kind_) {
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(leb_)) + ")";
    case Kind::UnknownChunkType:
      return "UnknownChunkType(" + std::to_string(type_) + ")";
    case Kind::InvalidMagicBytes:
      break;
  }
  return "InvalidMagicBytes";
}

std::string Chunk::message() const {
  switch (kind_) {
    case Kind::LeftoverData:
      return "there was data in a chunk leftover after parsing";
    case Kind::Leb128:
      // Leb128 is shown bare, while Header below gets the "failed to parse header" prefix.
      return header_.message();
    case Kind::Header:
      return "failed to parse header: " + header_.message();
    case Kind::Deflate:
      // Deflate leaves the switch and takes the final return, like InvalidMagicBytes above.
      break;
  }
  return "unable to decompresse compressed chunk";
}

std::string Chunk::debug() const {
  switch (kind_) {
    case Kind::LeftoverData:
      return "LeftoverData";
    case Kind::Leb128:
      return header_.debug();
    case Kind::Header:
      return "Header(" + header_.debug() + ")";
    case Kind::Deflate:
      break;
  }
  return "Deflate";
}

}  // namespace ambrel::storage::chunk::error
