// The tree's names and folders, and the record that lets a failed note's
// road give back what it took.
#include "format/tree_names.hpp"

#include <cerrno>
#include <utility>

#include "format/export_naming.hpp"
#include "format/failed_list.hpp"

namespace ulno_format::export_walk {

namespace fs = ulno::platform;

namespace {

constexpr mode_t kTreeDirMode = 0777;
constexpr mode_t kTreeFileMode = 0666;
constexpr std::string_view kAttachmentsFolder = "attachments";

}  // namespace

// The failed-list file's collision key is taken in the root folder's set at the start, so no note,
// folder or numbered candidate can be given that name.
TreeNames::TreeNames(const Path& staging, std::size_t name_limit)
    : staging_(staging), limit_(name_limit) {
  names_for("").used.insert(export_naming::export_dedup_key(failed_list::kFileName));
}

// Runs `apply` and, while a note is open, records `c` only when apply reports that it changed
// something; with no note open the change stands and nothing is kept to undo it.
template <class Apply>
void TreeNames::change(Change c, Apply&& apply) {
  if (!note_) {
    apply();
    return;
  }
  // Room is made before apply runs, so a failing allocation leaves nothing applied, and once apply
  // has changed state the push_back cannot fail and leave that change unrecorded.
  if (note_->size() == note_->capacity()) note_->reserve(note_->empty() ? 8 : note_->size() * 2);
  if (apply()) note_->push_back(std::move(c));
}

// Folders are keyed by the collision key of their relative path, so two spellings that give one
// key share one set of used names.
TreeNames::FolderNames& TreeNames::names_for(std::string_view rel_dir) {
  std::string key = export_naming::export_dedup_key(rel_dir);
  if (const auto found = names_.find(key); found != names_.end()) return found->second;
  FolderNames* made = nullptr;
  // The Change copies `key` when it is built, before the lambda moves it into the map, so undo can
  // erase the entry by the same key.
  change({.kind = Change::Kind::Names, .text = key}, [&] {
    made = &names_.try_emplace(std::move(key)).first->second;
    return true;
  });
  return *made;
}

// The family depends only on `wanted` and limit_, so this cache is not recorded as a change: an
// entry left after a roll-back still holds.
const std::string& TreeNames::family_for(FolderNames& f, std::string_view wanted) const {
  if (const auto found = f.family_of.find(wanted); found != f.family_of.end()) return found->second;
  return f.family_of.emplace(std::string(wanted), suffix_family(wanted, limit_)).first->second;
}

std::expected<std::string, VaultExportError> TreeNames::take_in(FolderNames& f,
                                                                std::string_view wanted) {
  std::string name = export_naming::fitted_filename(wanted, 0, limit_);
  std::string key = export_naming::export_dedup_key(name);
  // Example: "Plan.md" taken and no hint for its family, so the search starts at 1; if "Plan
  // (1).md" is free it is used and the family's next_suffix becomes 2, so a later "plan.md" starts
  // at 2.
  if (f.used.contains(key)) {
    const std::string& family = family_for(f, wanted);
    const auto hint = f.next_suffix.find(family);
    const std::uint32_t first = hint == f.next_suffix.end() ? 1 : hint->second;
    auto picked = pick_numbered(f.used, wanted, first, limit_);
    if (!picked) return std::unexpected(picked.error());
    std::optional<std::uint32_t> before;
    // The old hint is kept so that undo can restore it, or erase the entry when there was none.
    if (hint != f.next_suffix.end()) before = hint->second;
    change({.kind = Change::Kind::NextSuffix, .text = family, .names = &f, .before = before}, [&] {
      if (hint != f.next_suffix.end()) {
        hint->second = picked->suffix + 1;
      } else {
        f.next_suffix.emplace(family, picked->suffix + 1);
      }
      return true;
    });
    name = std::move(picked->name);
    key = std::move(picked->key);
  }
  // insert returns false when the key was already in the set; such a key is not recorded, so undo
  // never removes a key this call did not add.
  change({.kind = Change::Kind::UsedKey, .text = key, .names = &f},
         [&] { return f.used.insert(std::move(key)).second; });
  return name;
}

std::expected<std::string, VaultExportError> TreeNames::take_name(std::string_view rel_dir,
                                                                  std::string_view wanted) {
  return take_in(names_for(rel_dir), wanted);
}

std::size_t TreeNames::folder_room() const {
  // A path of staging_, a separator, the folder path, a separator and a name of up to limit_ bytes
  // must fit kMaxPathBytes; what is left is the room for the folder path.
  const std::size_t fixed = staging_.size() + 2 + limit_;
  return fixed < fs::kMaxPathBytes ? fs::kMaxPathBytes - fixed : 0;
}

std::expected<std::optional<std::vector<std::string>>, VaultExportError> TreeNames::place_chain(
    std::span<const std::string> chain) {
  const std::size_t room = folder_room();
  std::vector<std::string> placed;
  placed.reserve(chain.size());
  std::string rel;
  for (const std::string& component : chain) {
    // Components never hold U+0000 (sanitising replaces it), so it
    // separates the parent from the component without ambiguity.
    std::string slot = rel;
    slot.push_back('\0');
    slot += component;
    auto known = dir_names_.find(slot);
    // A component whose fitted name's key is already used as a folder in the parent reuses that
    // name, so the two chains share one folder; only a key held by a file sends it to a numbered
    // name.
    if (known == dir_names_.end()) {
      FolderNames& parent = names_for(rel);
      std::string name = export_naming::fitted_filename(component, 0, limit_);
      std::string key = export_naming::export_dedup_key(name);
      if (parent.used.contains(key) && !parent.folder_keys.contains(key)) {
        auto picked = take_in(parent, component);
        if (!picked) return std::unexpected(picked.error());
        name = std::move(*picked);
        key = export_naming::export_dedup_key(name);
      }
      change({.kind = Change::Kind::UsedKey, .text = key, .names = &parent},
             [&] { return parent.used.insert(key).second; });
      change({.kind = Change::Kind::FolderKey, .text = key, .names = &parent},
             [&] { return parent.folder_keys.insert(key).second; });
      change({.kind = Change::Kind::DirName, .text = slot}, [&] {
        known = dir_names_.emplace(std::move(slot), std::move(name)).first;
        return true;
      });
    }
    if (!rel.empty()) rel.push_back('/');
    rel += known->second;
    // Returning here leaves this call's changes in the open note; make_folders passes nullopt on
    // without undoing them.
    if (rel.size() > room) return std::nullopt;
    placed.push_back(known->second);
  }
  return placed;
}

std::expected<std::optional<std::string>, VaultExportError> TreeNames::make_folders(
    std::span<const std::string> chain) {
  // The inner call finds a note open and takes the main path; commit_note then drops the record
  // but keeps every change.
  if (!note_) {
    // Recorded all the same, so that a folder the file system refuses can
    // give back what the call took.
    begin_note();
    auto made = make_folders(chain);
    commit_note();
    return made;
  }
  const std::size_t before = note_->size();
  auto placed = place_chain(chain);
  if (!placed) return std::unexpected(placed.error());
  if (!*placed) return std::nullopt;
  // Every prefix of the chain ("a", "a/b", ...) is recorded; one met for the
  // first time is made, outermost first.
  std::string rel;
  for (const std::string& component : **placed) {
    if (!rel.empty()) rel.push_back('/');
    rel += component;
    // folders_ holds each relative path already made, so a shared prefix is created only once.
    if (folders_.contains(rel)) continue;
    change({.kind = Change::Kind::Folder, .text = rel},
           [&] { return folders_.insert(rel).second; });
    auto made = make_dir(fs::join(staging_, rel));
    if (!made) return std::unexpected(made.error());
    if (*made == Made::TooLong) {
      // Records are undone last first, so the innermost folders made by this call are removed
      // before their parents and remove_empty_dir can succeed.
      roll_back_to(before);
      return std::nullopt;
    }
  }
  return rel;
}

std::expected<TreeNames::Made, VaultExportError> TreeNames::make_dir(const Path& path) {
  fs::IoResult<void> made;
  change({.kind = Change::Kind::MadeDir, .text = path}, [&] {
    made = fs::create_dir(path, kTreeDirMode);
    return made.has_value();
  });
  // MadeDir is recorded only on success, so an EEXIST folder is never removed on undo.
  if (made) return Made::Made;
  // A folder already there (one the walk made for snapshots or raw copies,
  // or, where the file system folds case, one of another spelling) is not
  // this chain's to remove.
  if (made.error().os_error == EEXIST) return Made::Exists;
  if (made.error().os_error == ENAMETOOLONG) return Made::TooLong;
  return std::unexpected(VaultExportError::from_io(made.error()));
}

std::expected<TreeNames::Made, VaultExportError> TreeNames::reserve_file(const Path& path) {
  fs::IoResult<fs::File> file = std::unexpected(fs::IoError::from_errno(EEXIST));
  change({.kind = Change::Kind::MadeFile, .text = path}, [&] {
    // Exclusive creation fails with EEXIST when anything is already at the path, and that gives
    // Exists rather than reusing it.
    file = fs::File::create(path, fs::File::Create::Exclusive, kTreeFileMode, /*no_follow=*/true);
    return file.has_value();
  });
  if (!file) {
    if (file.error().os_error == EEXIST) return Made::Exists;
    if (file.error().os_error == ENAMETOOLONG) return Made::TooLong;
    return std::unexpected(VaultExportError::from_io(file.error()));
  }
  // The file is left empty; creating it claims the name on disk before its content is written.
  if (auto closed = file->close(); !closed)
    return std::unexpected(VaultExportError::from_io(closed.error()));
  return Made::Made;
}

std::optional<std::string_view> TreeNames::attachment_name(std::string_view id) const {
  const auto found = attachment_names_.find(std::string(id));
  if (found == attachment_names_.end()) return std::nullopt;
  return found->second;
}

std::expected<std::optional<std::string_view>, VaultExportError> TreeNames::name_attachment(
    std::string_view id, std::string_view wanted, std::string_view content_type) {
  const Path dir = fs::join(staging_, kAttachmentsFolder);
  auto made = make_dir(dir);
  if (!made) return std::unexpected(made.error());
  if (*made == Made::TooLong) return std::nullopt;
  std::expected<std::string, VaultExportError> name;
  // Each pass marks a name used in the attachments folder; when the disk already has that file,
  // the next pass takes a numbered name, and the loop ends once pick_numbered runs out of
  // suffixes.
  for (;;) {
    name = take_name(kAttachmentsFolder, wanted);
    if (!name) return std::unexpected(name.error());
    auto reserved = reserve_file(fs::join(dir, *name));
    if (!reserved) return std::unexpected(reserved.error());
    if (*reserved == Made::TooLong) return std::nullopt;
    if (*reserved == Made::Made) break;
  }
  PendingTreeAttachment pending{std::string(id), *name, std::string(content_type)};
  std::string key(id);
  std::string_view given;
  change({.kind = Change::Kind::Attachment, .text = key}, [&] {
    // Reserving first means the push_back cannot fail after the map has gained the entry, keeping
    // the map and pending_ in step for undo.
    pending_.reserve(pending_.size() + 1);
    const auto it = attachment_names_.emplace(std::move(key), std::move(*name)).first;
    pending_.push_back(std::move(pending));
    // `given` views the name stored in attachment_names_, valid while that entry stays.
    given = it->second;
    return true;
  });
  return given;
}

std::vector<PendingTreeAttachment> TreeNames::take_pending_attachments() noexcept {
  return std::move(pending_);
}

void TreeNames::begin_note() noexcept {
  note_.emplace();
}

void TreeNames::commit_note() noexcept {
  note_.reset();
}

void TreeNames::roll_back_note() noexcept {
  if (!note_) return;
  roll_back_to(0);
  note_.reset();
}

// Precondition: a note is open. Changes are undone newest first, so a FolderNames entry is erased
// only after the changes that point at it are undone.
void TreeNames::roll_back_to(std::size_t kept) noexcept {
  while (note_->size() > kept) {
    undo(note_->back());
    note_->pop_back();
  }
}

void TreeNames::undo(Change& c) noexcept {
  switch (c.kind) {
    case Change::Kind::UsedKey:
      c.names->used.erase(c.text);
      break;
    case Change::Kind::FolderKey:
      c.names->folder_keys.erase(c.text);
      break;
    case Change::Kind::NextSuffix:
      // The entry is still there: it existed before or was added by the change being undone.
      if (c.before) {
        c.names->next_suffix.find(c.text)->second = *c.before;
      } else {
        c.names->next_suffix.erase(c.text);
      }
      break;
    case Change::Kind::Names:
      names_.erase(c.text);
      break;
    case Change::Kind::DirName:
      dir_names_.erase(c.text);
      break;
    case Change::Kind::Folder:
      folders_.erase(c.text);
      break;
    case Change::Kind::MadeDir:
      (void)fs::remove_empty_dir(c.text);
      break;
    case Change::Kind::MadeFile:
      (void)fs::remove_file(c.text);
      break;
    case Change::Kind::Attachment:
      attachment_names_.erase(c.text);
      // The attachment pushed last belongs to this record, since records are undone newest first.
      pending_.pop_back();
      break;
  }
}

}  // namespace ulno_format::export_walk
