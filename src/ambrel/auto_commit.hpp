// The document engine's reading interface as the note export uses it: load a
// saved document, read the value at a key of the root map, read the text of
// an object.
//
// The columnar engine behind it is not built yet: `load` refuses every
// document with `Fail`, so protocol 0.2 notes are preserved raw by the
// export.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ambrel/error.hpp"
#include "ambrel/exid.hpp"
#include "ambrel/value.hpp"

namespace ambrel {

// The state a read looks at; the default is the current state.
struct ReadScope {};

class AutoCommit {
 public:
  static std::expected<AutoCommit, error::AmbrelError> load(std::span<const std::uint8_t> bytes);

  // The winning value at `key` of map `obj` with its id (for an object value,
  // the id of that object); nothing when the key has no visible value.
  std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError> get(
      const exid::ExId& obj, std::string_view key) const;

  ReadScope get_scope() const noexcept { return {}; }

 private:
  AutoCommit() = default;
};

// The text content of object `obj` at `scope`.
std::expected<std::string, error::AmbrelError> text_for(const AutoCommit& doc,
                                                        const exid::ExId& obj,
                                                        const ReadScope& scope);

}  // namespace ambrel
