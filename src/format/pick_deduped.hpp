// Picks a name that does not collide (by export_dedup_key) with the names
// already used in one exported folder: the name itself, else "name (1)",
// "name (2)", ... up to 9999, each cut to the file-name limit as
// export_naming::fitted_filename cuts it. Every function here takes that
// limit as `limit` (255 bytes, or the destination's own, as fitted_filename
// takes it).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>

#include "format/export_error.hpp"
#include "platform/fs.hpp"

namespace ulno_format::export_walk {

using UsedNames = std::unordered_set<std::string>;  // collision keys

// Returns the name to use (the caller adds its key to `used`), or Io(Other)
// after 9999 taken suffixes.
std::expected<std::string, export_error::VaultExportError> pick_deduped(
    const UsedNames& used, std::string_view name,
    std::size_t limit = ulno::platform::kMaxNameBytes);

struct PickedName {
  std::string name;
  std::uint32_t suffix = 0;  // the n of "name (n)"
  std::string key;           // its collision key
};
// The first of the numbered candidates "name (first)" ... "name (9999)"
// that is free, or Io(Other). For a caller that has seen every numbered
// candidate below `first` taken (used-name sets only grow), it is the one
// pick_deduped gives when the name itself is taken; it saves re-testing
// them when many notes share one title.
// REQUIRES: first >= 1.
std::expected<PickedName, export_error::VaultExportError> pick_numbered(
    const UsedNames& used, std::string_view name, std::uint32_t first,
    std::size_t limit = ulno::platform::kMaxNameBytes);

// The family of a name's numbered candidates at one limit: two names of one
// family have numbered candidates of equal collision keys for every n, so
// that what is known of the suffixes taken for one holds for all of them.
// "Plan.md", "PLAN.md" and "plan.md" are one family, and so are a name
// written with a precomposed "é" and with "e" and a combining accent, where
// neither is cut to fit; "Éa.md" and "éa.md" are two. The result is an
// opaque key.
//
// Why it holds: fitted_filename(name, n) is head + " (n)" + tail, where the
// head and the tail (the extension, or nothing) depend only on the number
// of n's digits (export_naming::fitted_parts); NFC never joins a character
// across " (", ")" or a leading '.', so the collision key of a candidate is
// key(head) + " (n)" + key(tail). The family lists those two keys for each
// of the four digit counts. A name that is not UTF-8 is its own family.
std::string suffix_family(std::string_view name, std::size_t limit = ulno::platform::kMaxNameBytes);

}  // namespace ulno_format::export_walk
