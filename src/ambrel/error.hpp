// The engine's error, returned by its public operations. Each variant has a
// fixed message; variants are added as the operations that raise them are
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ambrel::error {

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    InvalidActorIndex,  // payload: the index
  };

  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }

  Kind kind() const noexcept { return kind_; }
  std::size_t index() const noexcept { return index_; }

  // "invalid actor index `2`".
  std::string message() const;
  // InvalidActorIndex(2).
  std::string debug() const;

  friend bool operator==(const AmbrelError&, const AmbrelError&) = default;

 private:
  AmbrelError(Kind k, std::size_t index) noexcept : kind_(k), index_(index) {}
  Kind kind_;
  std::size_t index_ = 0;
};

}  // namespace ambrel::error
