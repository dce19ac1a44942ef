// The error of applying patch actions to hydrated values (a map, list or
// text). Messages, typos included, are the engine's fixed texts:
//
//   Fail               -             "general failure"
//   InvalidIndex       the index     "invalid index {} for sequence"
//   InvalidKey         the key       "invalid key {} for map"
//   BadIncrement       -             "increment of a non-counter"
//   InvalidMapOp       -             "invalid op applied to map"
//   InvalidListOp      -             "invalid op appied to list"
//   InvalidTextOp      patch action  "invalid op applied to map: {}"
//   ApplyInvalidProp   patch action  "invalid prop in patch: {}"
//   InvalidEncoding    -             "invalid encoding for text value"
//
// A patch action shows in its debug form. The debug form of the error is
// the variant name with its payload in parentheses: InvalidIndex(3),
// InvalidKey("k"), InvalidTextOp(DeleteMap { key: "k" }).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ambrel::patches::patch {
struct PatchAction;  // patches/patch.hpp
}  // namespace ambrel::patches::patch

namespace ambrel::error {

class HydrateError {
 public:
  enum class Kind : std::uint8_t {
    Fail,
    InvalidIndex,
    InvalidKey,
    BadIncrement,
    InvalidMapOp,
    InvalidListOp,
    InvalidTextOp,
    ApplyInvalidProp,
    InvalidEncoding,
  };
  using PatchAction = patches::patch::PatchAction;

  // The variants without a payload. REQUIRES: k is one of them.
  static HydrateError of(Kind k);
  static HydrateError invalid_index(std::size_t index);
  static HydrateError invalid_key(std::string key);
  static HydrateError invalid_text_op(PatchAction action);
  static HydrateError apply_invalid_prop(PatchAction action);

  Kind kind() const noexcept { return kind_; }
  std::size_t index() const noexcept { return index_; }
  const std::string& key() const noexcept { return key_; }
  // The patch action of InvalidTextOp and ApplyInvalidProp, else null.
  const PatchAction* action() const noexcept { return action_.get(); }

  std::string message() const;
  std::string debug() const;

  // Same variant and payload (patch actions by content).
  friend bool operator==(const HydrateError& a, const HydrateError& b);

 private:
  explicit HydrateError(Kind k) noexcept : kind_(k) {}

  Kind kind_;
  std::size_t index_ = 0;
  std::string key_;
  std::shared_ptr<const PatchAction> action_;  // immutable, so copies share it
};

}  // namespace ambrel::error
