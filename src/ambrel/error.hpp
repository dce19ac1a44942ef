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

namespace ambrel::error {

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    Fail,
    InvalidActorIndex,  // payload: the index
    InvalidIndex,       // payload: the index
    InvalidOp,          // payload: the object's type
    HydrateError,       // payload: the HydrateError, whose text it shows
    PatchLogMismatch,
  };

  static AmbrelError fail() noexcept { return AmbrelError(Kind::Fail, 0); }
  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }
  // A sequence index past the end.
  static AmbrelError invalid_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidIndex, index);
  }
  static AmbrelError invalid_op(types::ObjType t) noexcept {
    return AmbrelError(Kind::InvalidOp, static_cast<std::size_t>(t));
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
  // The wrapped error of HydrateError, else null.
  const HydrateError* hydrate_error() const noexcept { return hydrate_.get(); }

  // "general failure", "invalid actor index `2`", "index 3 is out of
  // bounds", "invalid op for object of type `text`"; a wrapped error's own
  // text.
  std::string message() const;
  // Fail, InvalidActorIndex(2), InvalidIndex(3), InvalidOp(Text),
  // HydrateError(InvalidIndex(3)), PatchLogMismatch(PatchLogMismatch).
  std::string debug() const;

  // Same variant and payload (wrapped errors by content).
  friend bool operator==(const AmbrelError& a, const AmbrelError& b);

 private:
  AmbrelError(Kind k, std::size_t index) noexcept : kind_(k), index_(index) {}
  Kind kind_;
  std::size_t index_ = 0;
  std::shared_ptr<const HydrateError> hydrate_;  // immutable, so copies share it
};

// A byte string that cannot serve as a change hash (which is 32 bytes).
struct InvalidChangeHashSlice {
  std::vector<std::uint8_t> bytes;

  std::string debug() const;  // InvalidChangeHashSlice([1, 2, 255])
  friend bool operator==(const InvalidChangeHashSlice&, const InvalidChangeHashSlice&) = default;
};

}  // namespace ambrel::error
