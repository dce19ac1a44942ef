// Messages of the engine's error.
#include "ambrel/error.hpp"

#include "ambrel/debug_form.hpp"
#include "base/concat.hpp"

namespace ambrel::error {

std::string AmbrelError::message() const {
  switch (kind_) {
    case Kind::Fail:
      break;
    case Kind::InvalidActorIndex:
      return "invalid actor index `" + std::to_string(index_) + "`";
    case Kind::InvalidIndex:
      return ulno::base::concat("index ", std::to_string(index_), " is out of bounds");
    case Kind::InvalidOp:
      return ulno::base::concat("invalid op for object of type `",
                                types::text(static_cast<types::ObjType>(index_)), "`");
    case Kind::HydrateError:
      return hydrate_->message();
    case Kind::PatchLogMismatch:
      return "patch logs cannot be shared between documents; this probably means a PatchLog "
             "created for one document was reused with another";
  }
  return "general failure";
}

std::string AmbrelError::debug() const {
  switch (kind_) {
    case Kind::Fail:
      break;
    case Kind::InvalidActorIndex:
      return "InvalidActorIndex(" + std::to_string(index_) + ")";
    case Kind::InvalidIndex:
      return ulno::base::concat("InvalidIndex(", std::to_string(index_), ")");
    case Kind::InvalidOp:
      return ulno::base::concat("InvalidOp(",
                                types::debug_name(static_cast<types::ObjType>(index_)), ")");
    case Kind::HydrateError:
      return "HydrateError(" + hydrate_->debug() + ")";
    case Kind::PatchLogMismatch:
      return "PatchLogMismatch(PatchLogMismatch)";
  }
  return "Fail";
}

bool operator==(const AmbrelError& a, const AmbrelError& b) {
  if (a.kind_ != b.kind_ || a.index_ != b.index_) return false;
  if (!a.hydrate_ || !b.hydrate_) return !a.hydrate_ && !b.hydrate_;
  return *a.hydrate_ == *b.hydrate_;
}

std::string InvalidChangeHashSlice::debug() const {
  return "InvalidChangeHashSlice(" + debug_form::byte_list(bytes) + ")";
}

}  // namespace ambrel::error
