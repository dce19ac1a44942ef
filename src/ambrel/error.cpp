// Messages of the engine's error.
#include "ambrel/error.hpp"

#include "ambrel/debug_form.hpp"

namespace ambrel::error {

std::string AmbrelError::message() const {
  switch (kind_) {
    case Kind::Fail:
      break;
    case Kind::InvalidActorIndex:
      return "invalid actor index `" + std::to_string(index_) + "`";
  }
  return "general failure";
}

std::string AmbrelError::debug() const {
  switch (kind_) {
    case Kind::Fail:
      break;
    case Kind::InvalidActorIndex:
      return "InvalidActorIndex(" + std::to_string(index_) + ")";
  }
  return "Fail";
}

std::string InvalidChangeHashSlice::debug() const {
  return "InvalidChangeHashSlice(" + debug_form::byte_list(bytes) + ")";
}

}  // namespace ambrel::error
