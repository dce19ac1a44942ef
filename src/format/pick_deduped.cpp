// Free names in one exported folder: "Plan.md" while free, else the first of
// "Plan (1).md" ... "Plan (9999).md" whose collision key is not yet used.
// Each candidate is cut to the file-name limit before its key is made, so
// that names are told apart as they will stand on disk.
#include "format/pick_deduped.hpp"

#include "format/export_naming.hpp"

namespace ulno_format::export_walk {

namespace {
constexpr std::uint32_t kMaxSuffix = 9999;
}

std::expected<PickedName, export_error::VaultExportError> pick_deduped_from(const UsedNames& used,
                                                                            std::string_view name,
                                                                            std::uint32_t first) {
  std::string plain = export_naming::fitted_filename(name, 0);
  if (used.empty() || !used.contains(export_naming::export_dedup_key(plain)))
    return PickedName{std::move(plain), 0};
  for (std::uint32_t n = first < 1 ? 1 : first; n <= kMaxSuffix; ++n) {
    std::string candidate = export_naming::fitted_filename(name, n);
    if (!used.contains(export_naming::export_dedup_key(candidate)))
      return PickedName{std::move(candidate), n};
  }
  return std::unexpected(export_error::VaultExportError::io(export_error::IoFailureKind::Other));
}

std::expected<std::string, export_error::VaultExportError> pick_deduped(const UsedNames& used,
                                                                        std::string_view name) {
  auto picked = pick_deduped_from(used, name, 1);
  if (!picked) return std::unexpected(picked.error());
  return std::move(picked->name);
}

}  // namespace ulno_format::export_walk
