// Messages of the engine's error.
#include "ambrel/error.hpp"

#include "ambrel/debug_form.hpp"
#include "base/quote.hpp"

namespace ambrel::error {

std::string AmbrelError::message() const {
  switch (kind_) {
    case Kind::DuplicateSeqNumber:
      return "duplicate seq " + std::to_string(index_) + " found for actor " + *text_;
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return "invalid actor ID `" + *text_ + "`";
    case Kind::InvalidActorIndex:
      return "invalid actor index `" + std::to_string(index_) + "`";
    case Kind::InvalidOp:
      return "invalid op for object of type `" + std::string(types::text(obj_type_)) + "`";
    case Kind::InvalidSeq:
      return "seq " + std::to_string(index_) + " is out of bounds";
    case Kind::MissingDeps:
      return "change's deps should already be in the document";
    case Kind::NotAnObject:
      return "id was not an object id";
    case Kind::HydrateError:
      return hydrate_->message();
    case Kind::PatchLogMismatch:
      return "patch logs cannot be shared between documents; this probably means a PatchLog "
             "created for one document was reused with another";
    case Kind::InvalidChange:
      return "invalid change: " + *text_;
  }
  return "general failure";
}

std::string AmbrelError::debug() const {
  switch (kind_) {
    case Kind::DuplicateSeqNumber:
      return "DuplicateSeqNumber(" + std::to_string(index_) + ", ActorID(\"" + *text_ + "\"))";
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return "InvalidActorId(" + ulno::base::quote_debug(*text_) + ")";
    case Kind::InvalidActorIndex:
      return "InvalidActorIndex(" + std::to_string(index_) + ")";
    case Kind::InvalidOp:
      return "InvalidOp(" + std::string(types::debug_name(obj_type_)) + ")";
    case Kind::InvalidSeq:
      return "InvalidSeq(" + std::to_string(index_) + ")";
    case Kind::MissingDeps:
      return "MissingDeps";
    case Kind::NotAnObject:
      return "NotAnObject";
    case Kind::HydrateError:
      return "HydrateError(" + hydrate_->debug() + ")";
    case Kind::PatchLogMismatch:
      return "PatchLogMismatch(PatchLogMismatch)";
    case Kind::InvalidChange:
      return "InvalidChange(" + ulno::base::quote_debug(*text_) + ")";
  }
  return "Fail";
}

bool operator==(const AmbrelError& a, const AmbrelError& b) {
  if (a.kind_ != b.kind_ || a.index_ != b.index_ || a.obj_type_ != b.obj_type_) return false;
  if (!a.hydrate_ || !b.hydrate_) {
    if (a.hydrate_ || b.hydrate_) return false;
  } else if (!(*a.hydrate_ == *b.hydrate_)) {
    return false;
  }
  if (!a.text_ || !b.text_) return !a.text_ && !b.text_;
  return *a.text_ == *b.text_;
}

std::string InvalidChangeHashSlice::debug() const {
  return "InvalidChangeHashSlice(" + debug_form::byte_list(bytes) + ")";
}

}  // namespace ambrel::error
