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

// What a load cannot do yet: start from a first chunk that is not a
// document chunk, or load the chunks after it.
enum class Unloaded : std::uint8_t { ChangeFirst, CompressedFirst, BundleFirst, AfterDocument };

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    Fail,
    InvalidActorIndex,  // payload: the index
    InvalidObjId,       // payload: the id's text, counter@actor
    InvalidOp,          // payload: the object's type
    Load,               // payload: the loader's error, whose text it shows
    NotAnObject,
    HydrateError,  // payload: the HydrateError, whose text it shows
    PatchLogMismatch,
    Unloaded,  // payload: what cannot be loaded yet
  };

  static AmbrelError fail() noexcept { return AmbrelError(Kind::Fail, 0); }
  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }
  static AmbrelError invalid_obj_id(std::string id) {
    AmbrelError out(Kind::InvalidObjId, 0);
    out.text_ = std::move(id);
    return out;
  }
  static AmbrelError invalid_op(types::ObjType t) noexcept {
    return AmbrelError(Kind::InvalidOp, static_cast<std::size_t>(t));
  }
  static AmbrelError load(storage::load::Error e);
  static AmbrelError not_an_object() noexcept { return AmbrelError(Kind::NotAnObject, 0); }
  static AmbrelError unloaded(Unloaded what) noexcept {
    return AmbrelError(Kind::Unloaded, static_cast<std::size_t>(what));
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
  std::size_t index() const noexcept { return index_; }
  // The text of InvalidObjId.
  const std::string& text() const noexcept { return text_; }
  // The wrapped error of HydrateError, else null.
  const HydrateError* hydrate_error() const noexcept { return hydrate_.get(); }
  // The wrapped error of Load, else null.
  const storage::load::Error* load_error() const noexcept { return load_.get(); }

  // "general failure", "invalid actor index `2`", "invalid obj id `7@0a0b`",
  // "invalid op for object of type `map`", "id was not an object id"; a
  // wrapped error's own text; Unloaded: "a saved document whose first chunk
  // is a change chunk cannot be loaded yet" (compressed change, bundle
  // likewise), "the chunks after a document chunk cannot be loaded yet".
  std::string message() const;
  // Fail, InvalidActorIndex(2), InvalidObjId("7@0a0b"), InvalidOp(Map),
  // Load(BadChecksum), NotAnObject, HydrateError(InvalidIndex(3)),
  // PatchLogMismatch(PatchLogMismatch), Unloaded(AfterDocument).
  std::string debug() const;

  // Same variant and payload (wrapped errors by content).
  friend bool operator==(const AmbrelError& a, const AmbrelError& b);

 private:
  AmbrelError(Kind k, std::size_t index) noexcept : kind_(k), index_(index) {}
  Kind kind_;
  std::size_t index_ = 0;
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
