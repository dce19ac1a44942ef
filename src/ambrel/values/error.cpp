// Messages of the engine's error.
#include "ambrel/values/error.hpp"

#include "ambrel/values/change_graph/missing_dep.hpp"
#include "ambrel/values/debug_form.hpp"
#include "base/concat.hpp"
#include "base/quote.hpp"
#include "tressel/pack.hpp"

namespace ambrel::error {

using ulno::base::concat;
using ulno::base::quote_debug;

// Only the debug form is kept, in detail_; message() for ChangeGraph returns its fixed text
// instead of reading it.
AmbrelError AmbrelError::change_graph(const change_graph::MissingDep& e) {
  return with_text(Kind::ChangeGraph, 0, {}, e.debug());
}

// text_ holds the bytes as a number list for message(), and detail_ holds the slice's debug form
// for debug().
AmbrelError AmbrelError::invalid_change_hash_bytes(const InvalidChangeHashSlice& e) {
  return with_text(Kind::InvalidChangeHashBytes, 0, debug_form::byte_list(e.bytes), e.debug());
}

// Both of the PackError's forms are copied into strings here, since the error keeps no PackError.
AmbrelError AmbrelError::encoding_error(const tressel::pack::PackError& e) {
  return with_text(Kind::EncodingError, 0, e.message(), e.debug());
}

// index_ is formatted once up front for the kinds whose text prints it; the other kinds ignore n.
std::string AmbrelError::message() const {
  const std::string n = std::to_string(index_);
  switch (kind_) {
    case Kind::ChangeGraph:
      return "attempted to derive a clock for a change with dependencies we don't have";
    case Kind::Deflate:
      return concat("failed to load compressed data: ", text_);
    case Kind::DuplicateSeqNumber:
      return concat("duplicate seq ", n, " found for actor ", text_);
    case Kind::DuplicateActorId:
      return concat("duplicate actor ", text_, ": possible document clone");
    // Fail breaks to the fallback after the switch, which also catches a kind_ outside the enum,
    // as the switch has no default.
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return concat("invalid actor ID `", text_, "`");
    case Kind::InvalidActorIndex:
      return concat("invalid actor index `", n, "`");
    case Kind::InvalidChangeHashBytes:
      return concat("Invalid change hash slice: ", text_);
    case Kind::InvalidCharacter:
      return concat("invalid UTF-8 character at ", n);
    case Kind::InvalidHash:
      return concat("invalid hash ", text_);
    case Kind::InvalidIndex:
      return concat("index ", n, " is out of bounds");
    case Kind::InvalidObjId:
      return concat("invalid obj id `", text_, "`");
    case Kind::InvalidObjIdFormat:
      return concat("invalid obj id format `", text_, "`");
    case Kind::InvalidOp:
      // invalid_op stored the ObjType as an integer in index_, so it is cast back to get the
      // type's name.
      return concat("invalid op for object of type `",
                    types::text(static_cast<types::ObjType>(index_)), "`");
    case Kind::InvalidSeq:
      return concat("seq ", n, " is out of bounds");
    case Kind::InvalidCursor:
      return concat("cursor ", text_, " is invalid");
    case Kind::InvalidCursorOp:
      return "op has no valid cursor";
    case Kind::InvalidCursorFormat:
      return "cursor format is invalid";
    case Kind::InvalidValueType:
      return concat("invalid type of value, expected `", text_, "` but received `", detail_, "`");
    case Kind::Load:
      // The storage layer's error is only declared at this level, so its text comes from the
      // function pointer that load() stored beside it.
      return load_message_(*load_);
    case Kind::LoadChangeError:
    // Both kinds store the wrapped error's message already made, in text_.
    case Kind::EncodingError:
      return text_;
    case Kind::MissingCounter:
      return "increment operations must be against a counter value";
    case Kind::MissingHash:
      return concat("hash ", text_, " does not correspond to a change in this document");
    case Kind::MissingDeps:
      return "change's deps should already be in the document";
    case Kind::NonChangeCompressed:
      return "compressed chunk was not a change";
    case Kind::NotAnObject:
      return "id was not an object id";
    case Kind::HydrateError:
      return hydrate_->message();
    case Kind::PatchLogMismatch:
      return "patch logs cannot be shared between documents; this probably means a PatchLog "
             "created for one document was reused with another";
    case Kind::Unbundle:
      return concat("failed to unbundle: ", text_);
    case Kind::InvalidChange:
      return concat("invalid change: ", text_);
    case Kind::Cancelled:
      return "load cancelled";
    case Kind::TooLarge:
      // index_ holds the ceiling in bytes, and shifting by 20 gives whole MiB rounded down. For
      // example, 3,221,225,472 bytes shows as 3072 and 1,500,000 shows as 1.
      return concat("load needs more than the ", std::to_string(index_ >> 20),
                    " MiB a document may hold");
  }
  return "general failure";
}

std::string AmbrelError::debug() const {
  const std::string n = std::to_string(index_);
  // The variant name around a payload's debug form.
  const auto wrap = [](std::string_view name, const std::string& payload) {
    return concat(name, "(", payload, ")");
  };
  switch (kind_) {
    case Kind::ChangeGraph:
      // Kinds that stored a separate debug form show detail_ as is, while kinds that keep only
      // text_ quote it with quote_debug.
      return wrap("ChangeGraph", detail_);
    case Kind::Deflate:
      return wrap("Deflate", quote_debug(text_));
    case Kind::DuplicateSeqNumber:
      // No debug form is stored for the actor here, so its hex text is set inside ActorID("...")
      // by hand.
      return concat("DuplicateSeqNumber(", n, ", ActorID(\"", text_, "\"))");
    case Kind::DuplicateActorId:
      return wrap("DuplicateActorId", detail_);
    case Kind::Fail:
      break;
    case Kind::InvalidActorId:
      return wrap("InvalidActorId", quote_debug(text_));
    case Kind::InvalidActorIndex:
      return wrap("InvalidActorIndex", n);
    case Kind::InvalidChangeHashBytes:
      return wrap("InvalidChangeHashBytes", detail_);
    case Kind::InvalidCharacter:
      return wrap("InvalidCharacter", n);
    case Kind::InvalidHash:
      return wrap("InvalidHash", detail_);
    case Kind::InvalidIndex:
      return wrap("InvalidIndex", n);
    case Kind::InvalidObjId:
      return wrap("InvalidObjId", quote_debug(text_));
    case Kind::InvalidObjIdFormat:
      return wrap("InvalidObjIdFormat", quote_debug(text_));
    case Kind::InvalidOp:
      return wrap("InvalidOp", std::string(types::debug_name(static_cast<types::ObjType>(index_))));
    case Kind::InvalidSeq:
      return wrap("InvalidSeq", n);
    case Kind::InvalidCursor:
      return wrap("InvalidCursor", detail_);
    case Kind::InvalidCursorOp:
      return "InvalidCursorOp";
    case Kind::InvalidCursorFormat:
      return "InvalidCursorFormat";
    case Kind::InvalidValueType:
      return concat("InvalidValueType { expected: ", quote_debug(text_),
                    ", unexpected: ", quote_debug(detail_), " }");
    case Kind::Load:
      // Same reason as in message(): load_debug_ is the storage layer's own formatter, handed over
      // by load().
      return wrap("Load", load_debug_(*load_));
    case Kind::LoadChangeError:
      return wrap("LoadChangeError", detail_);
    case Kind::MissingCounter:
      return "MissingCounter";
    case Kind::MissingHash:
      return wrap("MissingHash", detail_);
    case Kind::MissingDeps:
      return "MissingDeps";
    case Kind::NonChangeCompressed:
      return "NonChangeCompressed";
    case Kind::NotAnObject:
      return "NotAnObject";
    case Kind::HydrateError:
      return wrap("HydrateError", hydrate_->debug());
    case Kind::PatchLogMismatch:
      return "PatchLogMismatch(PatchLogMismatch)";
    case Kind::EncodingError:
      return wrap("EncodingError", detail_);
    case Kind::Unbundle:
      return wrap("Unbundle", detail_);
    case Kind::InvalidChange:
      return wrap("InvalidChange", quote_debug(text_));
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::TooLarge:
      return wrap("TooLarge", n);
  }
  // Reached for Fail and for any kind_ outside the enum.
  return "Fail";
}

// The plain fields are compared first, so wrapped errors are only looked at when kind and payload
// strings already match.
bool operator==(const AmbrelError& a, const AmbrelError& b) {
  if (a.kind_ != b.kind_ || a.index_ != b.index_ || a.text_ != b.text_ || a.detail_ != b.detail_)
    return false;
  // Without an equality for the storage error at this layer, two load errors are equal when their
  // debug forms match; a load error set on one side only is unequal.
  if (a.load_ || b.load_) {
    return a.load_ && b.load_ && a.load_debug_(*a.load_) == b.load_debug_(*b.load_);
  }
  // Two null hydrate errors are equal, one null is unequal, and two set ones compare by content,
  // not by pointer.
  if (!a.hydrate_ || !b.hydrate_) return !a.hydrate_ && !b.hydrate_;
  return *a.hydrate_ == *b.hydrate_;
}

std::string InvalidChangeHashSlice::debug() const {
  return "InvalidChangeHashSlice(" + debug_form::byte_list(bytes) + ")";
}

}  // namespace ambrel::error
