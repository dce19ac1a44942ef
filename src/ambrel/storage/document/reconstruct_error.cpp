// Texts of the reconstruction error.
#include "ambrel/storage/document/reconstruct_error.hpp"

namespace ambrel::storage::document {

// Each payload kind returns its payload's own text; OutOfMemory breaks out of the switch to reach
// the fixed text.
std::string ReconstructError::message() const {
  switch (kind()) {
    case Kind::PackErr:
      return pack().message();
    case Kind::ReadOpErr:
      return read_op().message();
    case Kind::OutOfMemory:
      break;
  }
  return "out of memory";
}

// Same shape as message: the payload's debug form is wrapped in its variant's name.
std::string ReconstructError::debug() const {
  switch (kind()) {
    case Kind::PackErr:
      return "PackErr(" + pack().debug() + ")";
    case Kind::ReadOpErr:
      return "ReadOpErr(" + read_op().debug() + ")";
    case Kind::OutOfMemory:
      break;
  }
  return "OutOfMemory";
}

}  // namespace ambrel::storage::document
