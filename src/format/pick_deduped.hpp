// Picks a name that does not collide (by export_dedup_key) with the names
// already used in one exported folder: the name itself, else "name (1)",
// "name (2)", ... up to 9999, each cut to the 255-byte file-name limit as
// export_naming::fitted_filename cuts it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "format/export_error.hpp"

namespace ulno_format::export_walk {

using UsedNames = std::unordered_set<std::string>;  // collision keys

// Returns the name to use (the caller adds its key to `used`), or Io(Other)
// after 9999 taken suffixes.
std::expected<std::string, export_error::VaultExportError> pick_deduped(const UsedNames& used,
                                                                        std::string_view name);

struct PickedName {
  std::string name;
  std::uint32_t suffix = 0;  // 0: the name itself; else the n of "name (n)"
};
// pick_deduped, with the numbered candidates tried from `first` on. For a
// caller that has seen every suffix below `first` of this very name taken
// (used-name sets only grow), the result equals pick_deduped's; it saves
// re-testing them when many notes share one title.
// REQUIRES: first >= 1.
std::expected<PickedName, export_error::VaultExportError> pick_deduped_from(const UsedNames& used,
                                                                            std::string_view name,
                                                                            std::uint32_t first);

}  // namespace ulno_format::export_walk
