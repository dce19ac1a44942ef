// The export: parameters, hooks, the staged tree and its finalisation.
//
// stage_export_tree validates the destination, asks the file system of its
// parent for its file-name limit, creates "<dest>.staging-<pid>" beside it
// and walks the vault into it, names cut to that limit; finalize_export decrypts the pending
// attachments into the staging tree and renames it onto the destination. Any
// failure before the tree stands at the destination removes the staging
// folder, also when an exception (a failed allocation) passes through either
// phase; what that removal cannot remove goes to the hooks' left_behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "format/export_error.hpp"
#include "platform/fs.hpp"
#include "protocol/aad.hpp"
#include "protocol/types.hpp"

namespace ulno_format::export_walk {

using export_error::VaultExportError;
using ulno::platform::Path;

// Input of the export. Releasing it wipes the keys.
struct StageParams {
  Path vault_dir;
  std::vector<Path> forbidden_roots;
  Path dest;
  std::optional<std::vector<std::string>> folder_filter;
  ulno::base::Key32 items_key;
  ulno_protocol::ItemsKeyId items_key_id{};
  std::optional<ulno::base::Key32> root_key;
  std::optional<ulno::base::Key32> group_key;
  bool is_v0_2 = false;
  bool include_trashed = true;
  bool preserve_undecodable = true;
  bool history = false;
};

// Progress and cancellation, called between items on the exporting thread.
class ExportHooks {
 public:
  virtual ~ExportHooks() = default;
  // done counts from 1; stage is "notes", "snapshots" or "attachments".
  virtual void tick(std::uint32_t /*done*/, std::uint32_t /*total*/, std::string_view /*stage*/) {}
  virtual std::expected<void, VaultExportError> check_cancel() { return {}; }
  // An entry of the staging folder (or the folder itself) that the removal
  // after a failure could not remove, and why; called once for each, the
  // entries of a folder before the folder, before the phase returns its
  // error. May be called while an exception passes.
  virtual void left_behind(std::string_view /*path*/,
                           const ulno::platform::IoError& /*why*/) noexcept {}
};
class NoopExportHooks final : public ExportHooks {};

struct PendingTreeAttachment {
  std::string id;         // 64 lower-case hex digits, as written in the embed
  std::string file_name;  // unique in the tree's "attachments" folder
  std::string content_type;
};

struct StagedExport {
  Path staging;
  Path dest;
  // The file-name limit the tree's names were cut to (the longest name the
  // staging folder takes, platform::name_limit_taken), which the temporary
  // names of the attachments' writes keep to as well.
  std::size_t name_limit = ulno::platform::kMaxNameBytes;
  std::vector<PendingTreeAttachment> pending_attachments;
  // Entries of the vault's "notes" folder named like notes that are not
  // regular files (links, FIFOs, folders, devices): never opened, counted in
  // failed_items, and not in _FAILED.txt (nothing of them is preserved).
  // Vault-relative paths, "notes/<name>", in name order.
  std::vector<std::string> not_regular;
  std::uint32_t notes_exported = 0;
  std::uint32_t folder_count = 0;
  std::uint32_t trashed_skipped = 0;
  std::uint32_t snapshot_files = 0;
  std::uint32_t failed_items = 0;
  std::uint32_t trashed_exported = 0;
  std::uint32_t snapshots_exported = 0;
};

struct ExportReport {
  std::vector<std::string> not_regular;  // as in StagedExport
  std::uint32_t notes_exported = 0;
  std::uint32_t attachments_exported = 0;
  std::uint32_t folder_count = 0;
  std::uint32_t trashed_skipped = 0;
  std::uint32_t snapshot_files = 0;
  std::uint32_t failed_items = 0;
  std::uint32_t trashed_exported = 0;
  std::uint32_t snapshots_exported = 0;
  // The tree stands at dest, but dest's parent folder could not be flushed
  // to disk afterwards, for this reason. The export is still done: nothing
  // is removed for it.
  std::optional<ulno::platform::IoError> parent_unflushed;
};

std::expected<StagedExport, VaultExportError> stage_export_tree(StageParams params,
                                                                ExportHooks& hooks);
std::expected<ExportReport, VaultExportError> finalize_export(
    StagedExport staged, const Path& vault_dir, ulno::base::Key32 items_key,
    const ulno_protocol::ItemsKeyId& items_key_id, ExportHooks& hooks);

// "<parent>/<name>.staging-<pid>", <name> cut short on a character boundary
// when the whole would pass the file-name limit (`name_limit` bytes);
// nullopt when dest has no parent or no UTF-8 final component.
// REQUIRES: platform::kMinNameLimit <= name_limit <= platform::kMaxNameBytes.
std::optional<Path> staging_sibling(const Path& dest,
                                    std::size_t name_limit = ulno::platform::kMaxNameBytes);

// Where `dest` lands once its missing folders are created: existing
// components resolve through the file system (links followed), missing ones
// become real folders, "." is dropped and ".." goes up from wherever the
// path has got to (from a link's target, as the kernel does). A relative
// path starts at the current folder. nullopt when it has none. Reads only
// what exists; creates nothing.
std::optional<Path> resolved_destination(const Path& dest);

// True when the canonical form of dest's deepest existing ancestor lies in
// the canonical form of one of the roots (roots that cannot be canonicalised
// are skipped). Used before anything is created for the destination.
bool destination_in_forbidden_root(const Path& dest, const std::vector<Path>& roots);

// The account-number hash of vault_dir/vault.meta: an I/O error, nullopt when
// the file does not parse, or the hash.
ulno::platform::IoResult<std::optional<ulno_protocol::AccountHash>>
read_account_number_hash_blocking(const Path& vault_dir);

}  // namespace ulno_format::export_walk
