// The two phases of the export around the walk: staging (destination checks,
// a private "<dest>.staging-<pid>" folder beside the destination, the walk)
// and finalisation (the pending attachments, then one rename onto the
// destination). Whatever fails before that rename, the staging folder is
// removed, so the destination receives the whole tree or nothing.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "format/atomic_write.hpp"
#include "format/export_walk.hpp"
#include "format/export_walk_inner.hpp"
#include "format/vault_files.hpp"
#include "format/vault_ids.hpp"
#include "platform/exit_cleanup.hpp"
#include "platform/name_limit.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"
#include "protocol/attachment_blob.hpp"

namespace ulno_format::export_walk {

namespace fs = ulno::platform;
using export_error::IoFailureKind;
using Kind = VaultExportError::Kind;

namespace {

constexpr mode_t kStagingMode = 0700;
constexpr mode_t kTreeDirMode = 0777;

VaultExportError io_failure(const fs::IoError& e) {
  return VaultExportError::from_io(e);
}

// The destination may exist only as an empty, real folder: the final rename
// replaces such a folder (the front end creates the destination before the
// export runs). A file, a link (dangling or not) or a folder with anything
// in it is refused.
bool existing_destination_acceptable(const Path& dest) {
  auto type = fs::file_type(dest, /*follow=*/false);
  if (!type || *type != fs::FileType::Directory) return false;
  auto busy = fs::dir_has_entries(dest);
  return busy && !*busy;
}

bool inside_any_root(const Path& canonical, const std::vector<Path>& roots) {
  for (const Path& root : roots) {
    auto canonical_root = fs::canonicalize(root);
    if (canonical_root && fs::path_starts_with(canonical, *canonical_root)) return true;
  }
  return false;
}

// The canonical path's parent; "/" stays "/".
Path canonical_parent(const Path& canonical) {
  const auto up = fs::parent(canonical);
  return up && !up->empty() ? Path(*up) : Path("/");
}

}  // namespace

std::optional<Path> resolved_destination(const Path& dest) {
  Path at;
  if (dest.starts_with('/')) {
    at = "/";
  } else {
    auto here = fs::canonicalize(".");
    if (!here) return std::nullopt;
    at = std::move(*here);
  }
  std::string_view rest = dest;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      at = canonical_parent(at);
      continue;
    }
    Path next = fs::join(at, component);
    auto real = fs::canonicalize(next);
    at = real ? std::move(*real) : std::move(next);
  }
  return at;
}

namespace {

// Removes the staging folder with everything in it when it goes out of
// scope, unless kept: on every failure, including an exception (an
// allocation that fails) passing through. Each entry that stays goes to the
// hooks; when even the list of them cannot be had (no memory), the folder
// is removed as far as it goes and named alone if it stays.
class StagingCleanup {
 public:
  StagingCleanup(const Path& staging, ExportHooks& hooks) noexcept
      : staging_(staging), hooks_(hooks) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    if (kept_) return;
    try {
      for (const fs::LeftBehind& left : fs::remove_tree_reporting(staging_))
        hooks_.left_behind(left.path, left.error);
    } catch (const std::bad_alloc&) {
      if (auto removed = fs::remove_tree(staging_); !removed && removed.error().os_error != ENOENT)
        hooks_.left_behind(staging_, removed.error());
    }
    ulno::platform::exit_cleanup::forget(ulno::platform::exit_cleanup::Folder::Staging);
  }
  void keep() noexcept { kept_ = true; }

 private:
  const Path& staging_;
  ExportHooks& hooks_;
  bool kept_ = false;
};

// The vault's "attachments" folder, opened without following a link.
fs::IoResult<fs::Dir> open_attachments(const Path& vault_dir) {
  auto vault = fs::Dir::open(vault_dir);
  if (!vault) return std::unexpected(vault.error());
  return vault->open_dir("attachments");
}

// One attachment blob; nullopt when it is longer than any attachment blob.
// An entry that is not a regular file (a link, a FIFO, a folder) is never
// opened: it fails with ENOENT, as a missing file does.
fs::IoResult<std::optional<std::vector<std::uint8_t>>> read_attachment(
    const fs::IoResult<fs::Dir>& dir, const std::string& id) {
  if (!dir) return std::unexpected(dir.error());
  auto type = dir->entry_type(id);
  if (!type) return std::unexpected(type.error());
  if (*type != fs::FileType::Regular) return std::unexpected(fs::IoError::from_errno(ENOENT));
  auto file = dir->open_file(id);
  if (!file) return std::unexpected(file.error());
  return file->read_whole_within(vault_files::kMaxAttachmentBlob);
}

}  // namespace

std::optional<Path> staging_sibling(const Path& dest, std::size_t name_limit) {
  const std::string_view name = fs::file_name(dest);
  if (name.empty() || name == "." || name == ".." || !fs::is_valid_utf8(name)) return std::nullopt;
  const auto up = fs::parent(dest);
  if (!up || up->empty()) return std::nullopt;
  // A long destination name is cut short in the staging name, never in the
  // destination's.
  return fs::with_name_suffix(fs::join(*up, name), ".staging-" + std::to_string(fs::process_id()),
                              name_limit);
}

bool destination_in_forbidden_root(const Path& dest, const std::vector<Path>& roots) {
  const auto resolved = resolved_destination(dest);
  return resolved && inside_any_root(*resolved, roots);
}

std::expected<StagedExport, VaultExportError> stage_export_tree(StageParams params,
                                                                ExportHooks& hooks) {
  auto meta = fs::file_type(fs::join(params.vault_dir, "vault.meta"), /*follow=*/true);
  if (!meta || *meta != fs::FileType::Regular) return std::unexpected(Kind::VaultNotFound);

  const auto up = fs::parent(params.dest);
  if (!up || up->empty()) return std::unexpected(Kind::InvalidDestination);
  const Path dest_parent(*up);
  auto parent_type = fs::file_type(dest_parent, /*follow=*/true);
  if (!parent_type || *parent_type != fs::FileType::Directory)
    return std::unexpected(Kind::InvalidDestination);

  bool dest_exists = false;
  if (fs::file_type(params.dest, /*follow=*/false)) {
    if (!existing_destination_acceptable(params.dest))
      return std::unexpected(Kind::DestinationAlreadyExists);
    dest_exists = true;
  }

  auto canonical = fs::canonicalize(dest_parent);
  if (!canonical) return std::unexpected(io_failure(canonical.error()));
  if (inside_any_root(*canonical, params.forbidden_roots))
    return std::unexpected(Kind::DestinationNotAllowed);
  // An accepted existing folder must not be a forbidden root itself: the
  // final rename would replace it.
  if (dest_exists) {
    auto canonical_dest = fs::canonicalize(params.dest);
    if (!canonical_dest) return std::unexpected(io_failure(canonical_dest.error()));
    if (inside_any_root(*canonical_dest, params.forbidden_roots))
      return std::unexpected(Kind::DestinationNotAllowed);
  }

  // The staging folder and the tree it becomes are on the parent's file
  // system. The staging name, the destination's with a suffix, is cut to
  // the limit that file system reports; one that takes shorter names than
  // it reports may refuse it all the same, and it is then cut to the
  // shortest limit there is.
  const std::size_t reported = fs::name_limit(dest_parent);
  auto staging = staging_sibling(params.dest, reported);
  if (!staging) return std::unexpected(Kind::InvalidDestination);
  auto made = fs::create_dir(*staging, kStagingMode);
  if (!made && made.error().os_error == ENAMETOOLONG) {
    staging = staging_sibling(params.dest, fs::kMinNameLimit);
    made = fs::create_dir(*staging, kStagingMode);
  }
  if (!made) return std::unexpected(io_failure(made.error()));
  // Removed even by an end of the process that skips the cleanup below.
  ulno::platform::exit_cleanup::keep(ulno::platform::exit_cleanup::Folder::Staging, *staging);

  StagingCleanup cleanup(*staging, hooks);
  // The tree's names are cut to the longest that the file system takes.
  const auto name_limit = fs::name_limit_taken(*staging, reported);
  if (!name_limit) return std::unexpected(io_failure(name_limit.error()));
  auto staged = stage_export_tree_inner(params, *staging, *name_limit, hooks);
  if (staged) cleanup.keep();
  return staged;
}

std::expected<ExportReport, VaultExportError> finalize_export(
    StagedExport staged, const Path& vault_dir, ulno::base::Key32 items_key,
    const ulno_protocol::ItemsKeyId& items_key_id, ExportHooks& hooks) {
  const Path& staging = staged.staging;
  StagingCleanup cleanup(staging, hooks);
  const std::size_t n = staged.pending_attachments.size();
  const std::uint32_t total = n > std::numeric_limits<std::uint32_t>::max()
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : static_cast<std::uint32_t>(n);
  const Path out_dir = fs::join(staging, "attachments");
  fs::IoResult<fs::Dir> blob_dir = std::unexpected(fs::IoError::from_errno(ENOENT));
  if (n != 0) {
    if (auto made = fs::create_dir_all(out_dir, kTreeDirMode); !made)
      return std::unexpected(io_failure(made.error()));
    blob_dir = open_attachments(vault_dir);
  }
  std::uint32_t done = 0;
  for (const PendingTreeAttachment& a : staged.pending_attachments) {
    if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
    const auto id = vault_ids::attachment_file_id(a.id);
    if (!id) return std::unexpected(Kind::AttachmentMissing);
    auto blob = read_attachment(blob_dir, a.id);
    if (!blob) {
      const VaultExportError e = io_failure(blob.error());
      return std::unexpected(e == VaultExportError::io(IoFailureKind::NotFound)
                                 ? VaultExportError(Kind::AttachmentMissing)
                                 : e);
    }
    // A blob longer than any attachment blob cannot decrypt.
    if (!*blob) return std::unexpected(Kind::AttachmentCorrupt);
    const std::optional<ulno::base::SecretBytes> plain =
        ulno_protocol::attachment_blob::decode_attachment_blob(
            **blob, *id, ulno::base::as_bytes(a.content_type), items_key.span(), items_key_id);
    if (!plain) return std::unexpected(Kind::AttachmentCorrupt);
    // The walk made the file empty when it named it.
    if (auto w = atomic_write::atomic_write_unclobbered_inner(
            fs::join(out_dir, a.file_name), plain->span(),
            atomic_write::StreamedWrite::Target::Reserved, staged.name_limit);
        !w)
      return std::unexpected(io_failure(w.error()));
    hooks.tick(++done, total, "attachments");
  }
  if (auto c = hooks.check_cancel(); !c) return std::unexpected(c.error());
  auto moved = atomic_write::finalize_atomic(staging, staged.dest);
  if (!moved) return std::unexpected(io_failure(moved.error()));
  // The tree is in place: from here on nothing of it is removed.
  ulno::platform::exit_cleanup::forget(ulno::platform::exit_cleanup::Folder::Staging);
  cleanup.keep();
  return ExportReport{
      .not_regular = std::move(staged.not_regular),
      .notes_exported = staged.notes_exported,
      .attachments_exported = total,
      .folder_count = staged.folder_count,
      .trashed_skipped = staged.trashed_skipped,
      .snapshot_files = staged.snapshot_files,
      .failed_items = staged.failed_items,
      .trashed_exported = staged.trashed_exported,
      .snapshots_exported = staged.snapshots_exported,
      .parent_unflushed = moved->parent_unflushed,
  };
}

}  // namespace ulno_format::export_walk
