// The names taken in the exported tree while the walk writes it, and the
// folders it makes.
//
// Names are unique per folder by collision key (pick_deduped.hpp). Folder
// names count as taken in their parent, so a note never lands on a folder
// of its own name, and a folder that meets a file of its name takes a
// numbered name instead. A file system that folds case (exFAT, FAT) may
// hold a name under another spelling than the key tells apart; such a name
// is refused when its file is created, and the caller takes the next one
// (it stays taken). Folders it folds together are one folder there. Every
// name is cut to the file-name limit (255 bytes, or the destination's own,
// platform::name_limit_taken) before it is de-duplicated. A folder chain is
// only made while its path below the staging folder leaves room for a name
// of that limit within the 4,095 bytes of a path. The attachments the notes
// embed are named here too, in the tree's "attachments" folder, which
// shares its names with a note folder of that name. An attachment's file is
// made empty when it is named, to hold its name on the file system, and
// written at finalisation (atomic_write's Target::Reserved).
//
// A note's road takes names, makes folders and names attachments as it
// goes. When the note fails, everything it took is given back and the
// folders it made are removed (begin_note, then commit_note or
// roll_back_note), so that the tree and its names stand as if the note had
// never been read. Each change is recorded before it is made, so that a
// refused allocation anywhere leaves the record and the state agreeing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/export_walk.hpp"
#include "format/pick_deduped.hpp"

namespace ulno_format::export_walk {

class TreeNames {
 public:
  // `staging` is the top of the tree (borrowed); names are cut to
  // `name_limit` bytes. The failure list's name is taken at the top from the
  // start: a folder of that name would make it impossible to write.
  // REQUIRES: platform::kMinNameLimit <= name_limit <= platform::kMaxNameBytes.
  TreeNames(const Path& staging, std::size_t name_limit);
  TreeNames(const TreeNames&) = delete;
  TreeNames& operator=(const TreeNames&) = delete;

  // A free name for `wanted` in folder `rel_dir` ("" for the top; the
  // folder's relative path as make_folders returned it), now taken.
  // Io(Other) after 9999 taken numbered forms.
  std::expected<std::string, VaultExportError> take_name(std::string_view rel_dir,
                                                         std::string_view wanted);

  // The longest folder path below the staging folder that still takes a
  // file of any name: "<staging>/<folders>/<name of the file-name limit>"
  // within the path limit.
  std::size_t folder_room() const;

  // Places a chain of sanitised components (each cut to the file-name
  // limit; one whose key a file of the parent already holds gets a
  // numbered name, once: later chains through it reuse that name), records
  // every folder of it and makes those that do not exist yet. Returns the
  // chain's relative path ("" for an empty chain), or nullopt, as soon as
  // it is known, when the joined names pass folder_room(): then nothing is
  // made, and what was placed before stays taken, unless a note's road
  // rolls it back. Also nullopt when the file system refuses a folder's
  // name as too long (ENAMETOOLONG, though it fits the limit it reports):
  // then everything the call took and made is given back first.
  std::expected<std::optional<std::string>, VaultExportError> make_folders(
      std::span<const std::string> chain);

  // The name attachment `id` (64 lower-case hex digits) was given, if any.
  std::optional<std::string_view> attachment_name(std::string_view id) const;
  // Names attachment `id` after `wanted` (its sanitised file name) in the
  // tree's "attachments" folder, makes that folder and an empty file of the
  // name in it (the next free name while the file system holds one already),
  // and adds it to the pending attachments. None when the file system
  // refuses the name as too long: the names tried stay taken, unless a
  // note's road rolls them back.
  // REQUIRES: attachment_name(id) is none.
  std::expected<std::optional<std::string_view>, VaultExportError> name_attachment(
      std::string_view id, std::string_view wanted, std::string_view content_type);
  std::vector<PendingTreeAttachment> take_pending_attachments() noexcept;

  // The folders made for notes and preference folders.
  std::size_t folder_count() const noexcept { return folders_.size(); }

  // From begin_note on, every change is recorded; commit_note forgets the
  // record, roll_back_note undoes it, newest first, and removes the
  // folders made since (a folder left non-empty stays).
  // REQUIRES: no note is open when begin_note is called.
  void begin_note() noexcept;
  void commit_note() noexcept;
  void roll_back_note() noexcept;

 private:
  // Looks a std::string key up by a view of it, with no copy.
  struct SpellingHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  // The names taken in one exported folder (all folders whose relative
  // paths share a collision key share one).
  struct FolderNames {
    UsedNames used;                               // keys of files and folders
    std::unordered_set<std::string> folder_keys;  // the keys held by folders
    // For the names of one suffix family (pick_deduped.hpp) that have met
    // collisions: the first suffix not yet known to be taken. Every name of
    // a family has candidates of the same keys, so whichever of its
    // spellings comes next starts there.
    std::unordered_map<std::string, std::uint32_t> next_suffix;
    // The family of each exact wanted spelling that has met a collision, so
    // that a spelling met again (thousands of "Untitled.md") finds its
    // family's next suffix without making the family again. A pure cache:
    // the family is a function of the spelling alone, so an entry is never
    // wrong and one lost is made again. It is not recorded, and a note
    // rolled back leaves its entries.
    std::unordered_map<std::string, std::string, SpellingHash, std::equal_to<>> family_of;
  };

  // One change, as undoing it needs it.
  struct Change {
    enum class Kind : std::uint8_t {
      UsedKey,     // `text` entered in names->used
      FolderKey,   // `text` entered in names->folder_keys
      NextSuffix,  // names->next_suffix[text] set (text: a family), from `before`
      Names,       // names_[text] made
      DirName,     // dir_names_[text] made
      Folder,      // folders_ gained `text`
      MadeDir,     // the folder at path `text` made on disk
      Attachment,  // attachment `text` named, its pending entry the last
      MadeFile,    // the empty file at path `text` made on disk
    };
    Kind kind;
    std::string text;
    FolderNames* names = nullptr;
    std::optional<std::uint32_t> before{};
  };

  // How making a folder or a file went, when it did not fail.
  enum class Made : std::uint8_t {
    Made,
    Exists,   // something stands at the path already
    TooLong,  // the file system refuses the name as too long
  };

  FolderNames& names_for(std::string_view rel_dir);
  // suffix_family(wanted), from f.family_of when the spelling was met
  // before (and entered there when not).
  const std::string& family_for(FolderNames& f, std::string_view wanted) const;
  std::expected<std::string, VaultExportError> take_in(FolderNames& f, std::string_view wanted);
  std::expected<std::optional<std::vector<std::string>>, VaultExportError> place_chain(
      std::span<const std::string> chain);
  // Records `c` (when a note is open) and makes the change: `apply`
  // returns whether it changed anything. The record has its room before the
  // change is made, so that a failure of either leaves both agreeing.
  template <class Apply>
  void change(Change c, Apply&& apply);
  void undo(Change& c) noexcept;
  // Undoes the open note's changes after the first `kept`, newest first.
  void roll_back_to(std::size_t kept) noexcept;
  // Makes the folder at `path` below staging, recorded (a folder already
  // there is not this road's to remove).
  std::expected<Made, VaultExportError> make_dir(const Path& path);
  // Makes an empty file at `path`, recorded.
  std::expected<Made, VaultExportError> reserve_file(const Path& path);

  const Path& staging_;
  std::size_t limit_;
  std::set<std::string> folders_;
  std::unordered_map<std::string, FolderNames> names_;             // by key of the relative path
  std::unordered_map<std::string, std::string> dir_names_;         // parent '\0' component -> name
  std::unordered_map<std::string, std::string> attachment_names_;  // id -> file name
  std::vector<PendingTreeAttachment> pending_;
  std::optional<std::vector<Change>> note_;  // the open note's record
};

}  // namespace ulno_format::export_walk
