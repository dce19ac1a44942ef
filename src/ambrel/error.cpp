// Messages of the engine's error.
#include "ambrel/error.hpp"

namespace ambrel::error {

std::string AmbrelError::message() const {
  switch (kind_) {
    case Kind::InvalidActorIndex:
      return "invalid actor index `" + std::to_string(index_) + "`";
  }
  return "general failure";
}

std::string AmbrelError::debug() const {
  switch (kind_) {
    case Kind::InvalidActorIndex:
      return "InvalidActorIndex(" + std::to_string(index_) + ")";
  }
  return "Fail";
}

}  // namespace ambrel::error
