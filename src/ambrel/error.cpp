// Messages of the engine's error.
#include "ambrel/error.hpp"

#include "ambrel/debug_form.hpp"
#include "ambrel/storage/load/error.hpp"
#include "base/concat.hpp"
#include "base/quote.hpp"

namespace ambrel::error {

AmbrelError AmbrelError::load(storage::load::Error e) {
  // A Load error keeps index 0 and holds its cause in a shared pointer to const, so copies of the
  // error share one cause.
  AmbrelError out(Kind::Load, 0);
  out.load_ = std::make_shared<const storage::load::Error>(std::move(e));
  return out;
}

// Each kind builds its message from the fields it uses; Fail, and any kind not listed, falls
// through to "general failure".
std::string AmbrelError::message() const {
  switch (kind_) {
    case Kind::DuplicateSeqNumber:
      // DuplicateSeqNumber keeps the sequence number in index_ and the actor in text_.
      return ulno::base::concat("duplicate seq ", std::to_string(index_), " found for actor ",
                                text_);
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return ulno::base::concat("invalid actor ID `", text_, "`");
    case Kind::InvalidActorIndex:
      return ulno::base::concat("invalid actor index `", std::to_string(index_), "`");
    case Kind::InvalidIndex:
      return ulno::base::concat("index ", std::to_string(index_), " is out of bounds");
    case Kind::InvalidObjId:
      return ulno::base::concat("invalid obj id `", text_, "`");
    case Kind::InvalidOp:
      // InvalidOp stores the object type's numeric value in index_, and it is cast back here to
      // get the type's name.
      return ulno::base::concat("invalid op for object of type `",
                                types::text(static_cast<types::ObjType>(index_)), "`");
    case Kind::InvalidSeq:
      return ulno::base::concat("seq ", std::to_string(index_), " is out of bounds");
    case Kind::Load:
      // Only AmbrelError::load sets load_, so this case relies on the error having been made
      // there; HydrateError relies on hydrate_ the same way.
      return load_->message();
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
      return ulno::base::concat("invalid change: ", text_);
    case Kind::MissingCounter:
      return "increment operations must be against a counter value";
    case Kind::InvalidCharacter:
      return ulno::base::concat("invalid UTF-8 character at ", std::to_string(index_));
  }
  return "general failure";
}

// The same cases as message(), in a constructor-like form that quotes text fields with
// quote_debug; Fail and unlisted kinds give "Fail".
std::string AmbrelError::debug() const {
  switch (kind_) {
    case Kind::DuplicateSeqNumber:
      return ulno::base::concat("DuplicateSeqNumber(", std::to_string(index_), ", ActorID(\"",
                                text_, "\"))");
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return ulno::base::concat("InvalidActorId(", ulno::base::quote_debug(text_), ")");
    case Kind::InvalidActorIndex:
      return ulno::base::concat("InvalidActorIndex(", std::to_string(index_), ")");
    case Kind::InvalidIndex:
      return ulno::base::concat("InvalidIndex(", std::to_string(index_), ")");
    case Kind::InvalidObjId:
      return ulno::base::concat("InvalidObjId(", ulno::base::quote_debug(text_), ")");
    case Kind::InvalidOp:
      return ulno::base::concat("InvalidOp(",
                                types::debug_name(static_cast<types::ObjType>(index_)), ")");
    case Kind::InvalidSeq:
      return ulno::base::concat("InvalidSeq(", std::to_string(index_), ")");
    case Kind::Load:
      return ulno::base::concat("Load(", load_->debug(), ")");
    case Kind::MissingDeps:
      return "MissingDeps";
    case Kind::NotAnObject:
      return "NotAnObject";
    case Kind::HydrateError:
      return "HydrateError(" + hydrate_->debug() + ")";
    case Kind::PatchLogMismatch:
      return "PatchLogMismatch(PatchLogMismatch)";
    case Kind::InvalidChange:
      return ulno::base::concat("InvalidChange(", ulno::base::quote_debug(text_), ")");
    case Kind::MissingCounter:
      return "MissingCounter";
    case Kind::InvalidCharacter:
      return ulno::base::concat("InvalidCharacter(", std::to_string(index_), ")");
  }
  return "Fail";
}

bool operator==(const AmbrelError& a, const AmbrelError& b) {
  // Kind, index and text must all match before any held cause is compared.
  if (a.kind_ != b.kind_ || a.index_ != b.index_ || a.text_ != b.text_) return false;
  // Load causes are compared by their debug text, so two distinct causes that print alike count as
  // equal, and a cause on only one side makes the errors unequal.
  if (a.load_ || b.load_) {
    return a.load_ && b.load_ && a.load_->debug() == b.load_->debug();
  }
  // Hydrate causes are equal when both are absent or both are present and equal by value; one
  // missing makes the errors unequal.
  if (!a.hydrate_ || !b.hydrate_) return !a.hydrate_ && !b.hydrate_;
  return *a.hydrate_ == *b.hydrate_;
}

std::string InvalidChangeHashSlice::debug() const {
  // Lists the slice's bytes one by one with byte_list inside the type's name.
  return "InvalidChangeHashSlice(" + debug_form::byte_list(bytes) + ")";
}

}  // namespace ambrel::error
