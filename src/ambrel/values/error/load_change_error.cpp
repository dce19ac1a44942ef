// Texts of the error of loading one change chunk.
#include "ambrel/values/error/load_change_error.hpp"

#include "base/concat.hpp"

namespace ambrel::error {

// WrongChunkType breaks out to the return after the switch, so a kind value outside the three
// listed also reads as "wrong chunk type".
std::string LoadChangeError::message() const {
  switch (kind_) {
    case Kind::Parse:
      return ulno::base::concat("unable to parse change: ", message_);
    case Kind::LeftoverData:
      return "leftover data after parsing";
    case Kind::WrongChunkType:
      break;
  }
  return "wrong chunk type";
}

std::string LoadChangeError::debug() const {
  switch (kind_) {
    case Kind::Parse:
      return ulno::base::concat("Parse(", debug_, ")");
    case Kind::LeftoverData:
      return "LeftoverData";
    case Kind::WrongChunkType:
      // As in message(), WrongChunkType and any unlisted kind value reach the return after the
      // switch.
      break;
  }
  return "WrongChunkType";
}

}  // namespace ambrel::error
