// The export walk proper, shared by export_stage.cpp (which validates the
// destination and owns the staging folder) and export_walk.cpp.
#pragma once

#include <cstddef>
#include <expected>

#include "format/export_walk.hpp"

namespace ulno_format::export_walk {

// Writes the plaintext tree (snapshots with `history`, notes, raw copies of
// undecodable items, "_FAILED.txt", preference folders) below `staging` and
// names the attachments that the notes embed, every name cut to
// `name_limit` bytes (the file system's, platform::name_limit_taken).
// Reads only below params.vault_dir, never through a link, and writes only
// below staging.
// REQUIRES: staging is an existing, empty folder made by this process, and
// its path has a parent folder (so does every path below it). params carries
// a group key or a root key. platform::kMinNameLimit <= name_limit <=
// platform::kMaxNameBytes.
// On failure, what was written stays in staging; the caller removes it.
std::expected<StagedExport, VaultExportError> stage_export_tree_inner(const StageParams& params,
                                                                      const Path& staging,
                                                                      std::size_t name_limit,
                                                                      ExportHooks& hooks);

}  // namespace ulno_format::export_walk
