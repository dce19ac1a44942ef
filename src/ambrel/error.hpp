// The engine's error, returned by its public operations. Each variant has a
// fixed message; variants are added as the operations that raise them are
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::error {

class AmbrelError {
 public:
  enum class Kind : std::uint8_t {
    Fail,
    InvalidActorIndex,  // payload: the index
  };

  static AmbrelError fail() noexcept { return AmbrelError(Kind::Fail, 0); }
  static AmbrelError invalid_actor_index(std::size_t index) noexcept {
    return AmbrelError(Kind::InvalidActorIndex, index);
  }

  Kind kind() const noexcept { return kind_; }
  std::size_t index() const noexcept { return index_; }

  // "general failure", "invalid actor index `2`".
  std::string message() const;
  // Fail, InvalidActorIndex(2).
  std::string debug() const;

  friend bool operator==(const AmbrelError&, const AmbrelError&) = default;

 private:
  AmbrelError(Kind k, std::size_t index) noexcept : kind_(k), index_(index) {}
  Kind kind_;
  std::size_t index_ = 0;
};

// A byte string that cannot serve as a change hash (which is 32 bytes).
struct InvalidChangeHashSlice {
  std::vector<std::uint8_t> bytes;

  std::string debug() const;  // InvalidChangeHashSlice([1, 2, 255])
  friend bool operator==(const InvalidChangeHashSlice&, const InvalidChangeHashSlice&) = default;
};

}  // namespace ambrel::error
