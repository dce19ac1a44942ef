// The engine's error, returned by its public operations. Each variant has a
// fixed message; variants are added as the operations that raise them are
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/error/hydrate_error.hpp"
#include "ambrel/types.hpp"

namespace ambrel::storage::load {
class Error;  // storage/load/error.hpp
}  // namespace ambrel::storage::load

namespace ambrel::error {

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    DuplicateSeqNumber,  // payload: the seq (index) and the actor's hex text
    Fail,
    InvalidActorId,     // payload: the text
    InvalidActorIndex,  // payload: the index
    InvalidIndex,       // payload: the index
    InvalidObjId,       // payload: the id's text, counter@actor
    InvalidOp,          // payload: the object's type
    InvalidSeq,         // payload: the seq
    Load,               // payload: the loader's error, whose text it shows
    MissingDeps,
    NotAnObject,
    HydrateError,  // payload: the HydrateError, whose text it shows
    PatchLogMismatch,
    InvalidChange,  // payload: the text
    MissingCounter,
    InvalidCharacter,  // payload: the byte position
  };

  // A change whose (actor, seq) the document or the batch already holds.
  static AmbrelError duplicate_seq_number(std::uint64_t seq, const types::ActorId& actor) {
    return with_text(Kind::DuplicateSeqNumber, seq, actor.to_hex());
  }
  static AmbrelError fail() noexcept { return AmbrelError(Kind::Fail, 0); }
  static AmbrelError invalid_actor_id(std::string text) {
    return with_text(Kind::InvalidActorId, 0, std::move(text));
  }
  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }
  // A sequence index past the end.
  static AmbrelError invalid_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidIndex, index);
  }
  static AmbrelError invalid_obj_id(std::string id) {
    return with_text(Kind::InvalidObjId, 0, std::move(id));
  }
  // An op that its object cannot take.
  static AmbrelError invalid_op(types::ObjType t) noexcept {
    return AmbrelError(Kind::InvalidOp, static_cast<std::uint64_t>(t));
  }
  static AmbrelError invalid_seq(std::uint64_t seq) noexcept {
    return AmbrelError(Kind::InvalidSeq, seq);
  }
  static AmbrelError load(storage::load::Error e);
  static AmbrelError missing_deps() noexcept { return AmbrelError(Kind::MissingDeps, 0); }
  static AmbrelError not_an_object() noexcept { return AmbrelError(Kind::NotAnObject, 0); }
  static AmbrelError missing_counter() noexcept { return AmbrelError(Kind::MissingCounter, 0); }
  // A text that is not UTF-8, its first bad byte at `pos`.
  static AmbrelError invalid_character(std::size_t pos) noexcept {
    return AmbrelError(Kind::InvalidCharacter, pos);
  }
  // A change whose ops break what every history keeps: `why` says what.
  static AmbrelError invalid_change(std::string why) {
    return with_text(Kind::InvalidChange, 0, std::move(why));
  }
  static AmbrelError hydrate(HydrateError e) {
    AmbrelError out(Kind::HydrateError, 0);
    out.hydrate_ = std::make_shared<const HydrateError>(std::move(e));
    return out;
  }
  // A patch log made for one document was handed to another.
  static AmbrelError patch_log_mismatch() noexcept {
    return AmbrelError(Kind::PatchLogMismatch, 0);
  }

  Kind kind() const noexcept { return kind_; }
  // The index (the position of InvalidCharacter), the seq of DuplicateSeqNumber and InvalidSeq, the
  // object type of InvalidOp.
  std::uint64_t index() const noexcept { return index_; }
  // The text of InvalidActorId, InvalidObjId and InvalidChange.
  const std::string& text() const noexcept { return text_; }
  // The wrapped error of HydrateError, else null.
  const HydrateError* hydrate_error() const noexcept { return hydrate_.get(); }
  // The wrapped error of Load, else null.
  const storage::load::Error* load_error() const noexcept { return load_.get(); }

  //   DuplicateSeqNumber  "duplicate seq 3 found for actor 0f"
  //   Fail                "general failure"
  //   InvalidActorId      "invalid actor ID `0a0b`"
  //   InvalidActorIndex   "invalid actor index `2`"
  //   InvalidIndex        "index 3 is out of bounds"
  //   InvalidObjId        "invalid obj id `7@0a0b`"
  //   InvalidOp           "invalid op for object of type `table`"
  //   InvalidSeq          "seq 4 is out of bounds"
  //   Load                the wrapped loader error's own text
  //   MissingDeps         "change's deps should already be in the document"
  //   NotAnObject         "id was not an object id"
  //   HydrateError        the wrapped error's own text
  //   PatchLogMismatch    "patch logs cannot be shared between documents; ..."
  //   InvalidChange       "invalid change: " and what the change breaks
  //   MissingCounter      "increment operations must be against a counter value"
  //   InvalidCharacter    "invalid UTF-8 character at 4"
  std::string message() const;
  // DuplicateSeqNumber(3, ActorID("0f")), Fail, InvalidActorId("0a0b"),
  // InvalidActorIndex(2), InvalidIndex(3), InvalidObjId("7@0a0b"), InvalidOp(Table),
  // InvalidSeq(4), Load(BadChecksum), MissingDeps, NotAnObject,
  // HydrateError(InvalidIndex(3)), PatchLogMismatch(PatchLogMismatch),
  // InvalidChange(".."), MissingCounter, InvalidCharacter(4).
  std::string debug() const;

  // Same variant and payload (wrapped errors by content).
  friend bool operator==(const AmbrelError& a, const AmbrelError& b);

 private:
  AmbrelError(Kind k, std::uint64_t index) noexcept : kind_(k), index_(index) {}
  static AmbrelError with_text(Kind k, std::uint64_t index, std::string text) {
    AmbrelError out(k, index);
    out.text_ = std::move(text);
    return out;
  }
  Kind kind_;
  std::uint64_t index_ = 0;
  std::string text_;
  // Immutable, so copies share them.
  std::shared_ptr<const HydrateError> hydrate_;
  std::shared_ptr<const storage::load::Error> load_;
};

// A byte string that cannot serve as a change hash (which is 32 bytes).
struct InvalidChangeHashSlice {
  std::vector<std::uint8_t> bytes;

  std::string debug() const;  // InvalidChangeHashSlice([1, 2, 255])
  friend bool operator==(const InvalidChangeHashSlice&, const InvalidChangeHashSlice&) = default;
};

}  // namespace ambrel::error
