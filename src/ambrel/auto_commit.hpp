// The document engine's reading interface as the note export uses it: load a
// saved document, read the value at a key of the root map, read the text of
// an object.
//
// The columnar engine behind it is not built yet: `load` refuses every
// document, so protocol 0.2 notes are preserved raw by the export.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ambrel {

class AmbrelError {
 public:
  enum class Kind : std::uint8_t { Unsupported };
  explicit AmbrelError(Kind k) noexcept : kind_(k) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
};

// An object or operation id handed to callers: the root map, or a counter
// with an actor index.
struct ExId {
  bool root = true;
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  static ExId Root() noexcept { return {}; }
};

// The state a read looks at; the default is the current state.
struct ReadScope {};

class AutoCommit {
 public:
  static std::expected<AutoCommit, AmbrelError> load(std::span<const std::uint8_t> bytes);

  // The winning value's id at `key` of map `obj` (the id of the object for
  // an object value), nothing when the key has no visible value.
  std::expected<std::optional<ExId>, AmbrelError> get(const ExId& obj, std::string_view key) const;

  ReadScope get_scope() const noexcept { return {}; }

 private:
  AutoCommit() = default;
};

// The text content of object `obj` at `scope`.
std::expected<std::string, AmbrelError> text_for(const AutoCommit& doc, const ExId& obj,
                                                 const ReadScope& scope);

}  // namespace ambrel
