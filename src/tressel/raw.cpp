// Texts of the raw value reader's error.
#include "tressel/raw.hpp"

namespace tressel::raw {

// Maps each raw read error to its display text; a value outside both enumerators leaves the switch
// and gets EndOfData's text.
std::string_view message(ReadRawError e) noexcept {
  switch (e) {
    case ReadRawError::CrossBoundary:
      return "attempted to read across slab boundaries";
    case ReadRawError::EndOfData:
      return "attempted to read past end of data";
  }
  return "attempted to read past end of data";
}

// Gives the enumerator's name; any other value gives the type's name.
std::string_view debug(ReadRawError e) noexcept {
  switch (e) {
    case ReadRawError::CrossBoundary:
      return "CrossBoundary";
    case ReadRawError::EndOfData:
      return "EndOfData";
  }
  return "ReadRawError";
}

}  // namespace tressel::raw
