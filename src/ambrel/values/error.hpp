// The engine's error, returned by its public operations. Each variant has a
// fixed message; a variant that wraps the error of a lower layer shows that
// error's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/values/error/hydrate_error.hpp"
#include "ambrel/values/error/load_change_error.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::load {
class Error;  // storage/load/error.hpp
}  // namespace ambrel::storage::load
namespace ambrel::change_graph {
struct MissingDep;  // change_graph/missing_dep.hpp
}  // namespace ambrel::change_graph
namespace tressel::pack {
class PackError;  // tressel/pack.hpp
}  // namespace tressel::pack

namespace ambrel::error {

struct InvalidChangeHashSlice;

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    ChangeGraph,         // payload: the MissingDep (debug form only)
    Deflate,             // payload: the decompressor's error text
    DuplicateSeqNumber,  // payload: the seq (index) and the actor's hex text
    DuplicateActorId,    // payload: the actor
    Fail,
    InvalidActorId,          // payload: the text
    InvalidActorIndex,       // payload: the index
    InvalidChangeHashBytes,  // payload: the InvalidChangeHashSlice
    InvalidCharacter,        // payload: the position
    InvalidHash,             // payload: the hash
    InvalidIndex,            // payload: the index
    InvalidObjId,            // payload: the id's text, counter@actor
    InvalidObjIdFormat,      // payload: the text
    InvalidOp,               // payload: the object's type
    InvalidSeq,              // payload: the seq
    InvalidCursor,           // payload: the cursor
    InvalidCursorOp,
    InvalidCursorFormat,
    InvalidValueType,  // payload: the expected and the received type
    Load,              // payload: the loader's error, whose text it shows
    LoadChangeError,   // payload: the LoadChangeError, whose text it shows
    MissingCounter,
    MissingHash,  // payload: the hash
    MissingDeps,
    NonChangeCompressed,
    NotAnObject,
    HydrateError,  // payload: the HydrateError, whose text it shows
    PatchLogMismatch,
    EncodingError,  // payload: the PackError, whose text it shows
    Unbundle,       // payload: the unbundling error's text and debug form
    InvalidChange,  // payload: the text
    Cancelled,      // the process's cancel flag was raised (platform/cancel.hpp)
    TooLarge,       // payload: the ceiling in bytes (platform/memory_account.hpp)
  };

  static AmbrelError change_graph(const change_graph::MissingDep& e);
  // `io_error`: the decompressor's text for the failure.
  static AmbrelError deflate(std::string io_error) {
    return with_text(Kind::Deflate, 0, std::move(io_error));
  }
  // A change whose (actor, seq) the document or the batch already holds.
  static AmbrelError duplicate_seq_number(std::uint64_t seq, const types::ActorId& actor) {
    return with_text(Kind::DuplicateSeqNumber, seq, actor.to_hex());
  }
  // Two documents with one actor: one is probably a copy of the other.
  static AmbrelError duplicate_actor_id(const types::ActorId& actor) {
    return with_text(Kind::DuplicateActorId, 0, actor.to_hex(), actor.debug());
  }
  static AmbrelError fail() noexcept { return AmbrelError(Kind::Fail, 0); }
  static AmbrelError invalid_actor_id(std::string text) {
    return with_text(Kind::InvalidActorId, 0, std::move(text));
  }
  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }
  static AmbrelError invalid_change_hash_bytes(const InvalidChangeHashSlice& e);
  // Bytes that are not UTF-8 at byte `pos`.
  static AmbrelError invalid_character(std::size_t pos) noexcept {
    return AmbrelError(Kind::InvalidCharacter, pos);
  }
  static AmbrelError invalid_hash(const types::ChangeHash& h) {
    return with_text(Kind::InvalidHash, 0, h.to_hex(), h.debug());
  }
  // A sequence index past the end.
  static AmbrelError invalid_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidIndex, index);
  }
  static AmbrelError invalid_obj_id(std::string id) {
    return with_text(Kind::InvalidObjId, 0, std::move(id));
  }
  static AmbrelError invalid_obj_id_format(std::string text) {
    return with_text(Kind::InvalidObjIdFormat, 0, std::move(text));
  }
  // An op that its object cannot take.
  static AmbrelError invalid_op(types::ObjType t) noexcept {
    return AmbrelError(Kind::InvalidOp, static_cast<std::uint64_t>(t));
  }
  static AmbrelError invalid_seq(std::uint64_t seq) noexcept {
    return AmbrelError(Kind::InvalidSeq, seq);
  }
  static AmbrelError invalid_cursor(const types::Cursor& c) {
    return with_text(Kind::InvalidCursor, 0, c.to_string(), c.debug());
  }
  static AmbrelError invalid_cursor_op() noexcept { return AmbrelError(Kind::InvalidCursorOp, 0); }
  static AmbrelError invalid_cursor_format() noexcept {
    return AmbrelError(Kind::InvalidCursorFormat, 0);
  }
  static AmbrelError invalid_value_type(std::string expected, std::string unexpected) {
    return with_text(Kind::InvalidValueType, 0, std::move(expected), std::move(unexpected));
  }
  // Defined beside the loader's error (storage/load/error.cpp): that error
  // belongs to the storage format, a layer above this one.
  static AmbrelError load(storage::load::Error e);
  static AmbrelError load_change_error(const LoadChangeError& e) {
    return with_text(Kind::LoadChangeError, 0, e.message(), e.debug());
  }
  // An increment of something that is not a counter.
  static AmbrelError missing_counter() noexcept { return AmbrelError(Kind::MissingCounter, 0); }
  // A hash that names no change of the document.
  static AmbrelError missing_hash(const types::ChangeHash& h) {
    return with_text(Kind::MissingHash, 0, h.to_hex(), h.debug());
  }
  static AmbrelError missing_deps() noexcept { return AmbrelError(Kind::MissingDeps, 0); }
  static AmbrelError non_change_compressed() noexcept {
    return AmbrelError(Kind::NonChangeCompressed, 0);
  }
  static AmbrelError not_an_object() noexcept { return AmbrelError(Kind::NotAnObject, 0); }
  // A change whose ops break what every history keeps: `why` says what.
  static AmbrelError invalid_change(std::string why) {
    return with_text(Kind::InvalidChange, 0, std::move(why));
  }
  // A load stopped part-way because the process was asked to stop.
  static AmbrelError cancelled() noexcept { return AmbrelError(Kind::Cancelled, 0); }
  // A load that would hold more than `ceiling` bytes.
  static AmbrelError too_large(std::uint64_t ceiling) noexcept {
    return AmbrelError(Kind::TooLarge, ceiling);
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
  // A column value that did not decode.
  static AmbrelError encoding_error(const tressel::pack::PackError& e);
  // A bundle that did not split into changes: the error's text and debug
  // form.
  static AmbrelError unbundle(std::string message, std::string debug) {
    return with_text(Kind::Unbundle, 0, std::move(message), std::move(debug));
  }

  Kind kind() const noexcept { return kind_; }
  // The index (the position of InvalidCharacter), the seq of DuplicateSeqNumber and InvalidSeq, the
  // object type of InvalidOp.
  std::uint64_t index() const noexcept { return index_; }
  // The text of InvalidActorId, InvalidObjId, InvalidObjIdFormat,
  // InvalidChange and Deflate; the expected type of InvalidValueType; the
  // wrapped error's text of LoadChangeError, EncodingError and Unbundle.
  const std::string& text() const noexcept { return text_; }
  // The wrapped error of HydrateError, else null.
  const HydrateError* hydrate_error() const noexcept { return hydrate_.get(); }
  // The wrapped error of Load, else null.
  const storage::load::Error* load_error() const noexcept { return load_.get(); }

  //   ChangeGraph             "attempted to derive a clock for a change with
  //                           dependencies we don't have"
  //   Deflate                 "failed to load compressed data: {}"
  //   DuplicateSeqNumber      "duplicate seq 3 found for actor 0f"
  //   DuplicateActorId        "duplicate actor 0f: possible document clone"
  //   Fail                    "general failure"
  //   InvalidActorId          "invalid actor ID `0a0b`"
  //   InvalidActorIndex       "invalid actor index `2`"
  //   InvalidChangeHashBytes  "Invalid change hash slice: [1, 2, 255]"
  //   InvalidCharacter        "invalid UTF-8 character at 4"
  //   InvalidHash             "invalid hash " and the hash's hex text
  //   InvalidIndex            "index 3 is out of bounds"
  //   InvalidObjId            "invalid obj id `7@0a0b`"
  //   InvalidObjIdFormat      "invalid obj id format `x`"
  //   InvalidOp               "invalid op for object of type `table`"
  //   InvalidSeq              "seq 4 is out of bounds"
  //   InvalidCursor           "cursor 5@ab01 is invalid"
  //   InvalidCursorOp         "op has no valid cursor"
  //   InvalidCursorFormat     "cursor format is invalid"
  //   InvalidValueType        "invalid type of value, expected `a` but received `b`"
  //   Load                    the wrapped loader error's own text
  //   LoadChangeError         the wrapped error's own text
  //   MissingCounter          "increment operations must be against a counter value"
  //   MissingHash             "hash {} does not correspond to a change in this document"
  //   MissingDeps             "change's deps should already be in the document"
  //   NonChangeCompressed     "compressed chunk was not a change"
  //   NotAnObject             "id was not an object id"
  //   HydrateError            the wrapped error's own text
  //   PatchLogMismatch        "patch logs cannot be shared between documents; ..."
  //   EncodingError           the wrapped PackError's own text
  //   Unbundle                "failed to unbundle: {}"
  //   InvalidChange           "invalid change: " and what the change breaks
  //   Cancelled               "load cancelled"
  //   TooLarge                "load needs more than the {} MiB a document may hold"
  std::string message() const;
  // The variant name with the payload's debug form in parentheses (named
  // fields in braces): DuplicateSeqNumber(3, ActorID("0f")), Fail,
  // InvalidValueType { expected: "a", unexpected: "b" },
  // PatchLogMismatch(PatchLogMismatch).
  std::string debug() const;

  // Same variant and payload (wrapped errors by content).
  friend bool operator==(const AmbrelError& a, const AmbrelError& b);

 private:
  AmbrelError(Kind k, std::uint64_t index) noexcept : kind_(k), index_(index) {}
  static AmbrelError with_text(Kind k, std::uint64_t index, std::string text,
                               std::string detail = {}) {
    AmbrelError out(k, index);
    out.text_ = std::move(text);
    out.detail_ = std::move(detail);
    return out;
  }
  Kind kind_;
  std::uint64_t index_ = 0;
  std::string text_;
  // The payload's debug form where it differs from text_; the received
  // type of InvalidValueType.
  std::string detail_;
  // Immutable, so copies share them.
  std::shared_ptr<const HydrateError> hydrate_;
  std::shared_ptr<const storage::load::Error> load_;
  // How to show load_, handed over by load(): this layer cannot call the
  // storage layer's functions.
  using LoadText = std::string (*)(const storage::load::Error&);
  LoadText load_message_ = nullptr;
  LoadText load_debug_ = nullptr;
};

// A byte string that cannot serve as a change hash (which is 32 bytes).
struct InvalidChangeHashSlice {
  std::vector<std::uint8_t> bytes;

  std::string debug() const;  // InvalidChangeHashSlice([1, 2, 255])
  friend bool operator==(const InvalidChangeHashSlice&, const InvalidChangeHashSlice&) = default;
};

}  // namespace ambrel::error
