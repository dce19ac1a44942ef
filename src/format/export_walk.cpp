// The export walk: vault folder in, plaintext tree below the staging folder
// out.
//
// Vault side (read only):
//   notes/<uuid v7, lower-case hyphenated>.uln   one note blob each; any
//                                                other name is ignored; an
//                                                entry so named that is no
//                                                regular file is set aside
//                                                unread, as a failed item
//   snapshots/<note uuid>__<snapshot uuid>.uln   one snapshot blob each
//   vault.meta, vault.prefs, vault.attachments
// Tree side, for example:
//   Work/Plan.md             a note with "folder: Work" and "title: Plan"
//   Work/plan (1).md         a second note whose name collides with it
//   _trash/Old.md            a trashed note
//   snapshots/<name>.uln     a decrypted snapshot, under its vault name
//   _undecodable/<name>.uln  the raw blob of a note or snapshot that did not
//                            decrypt, listed in _FAILED.txt
// Attachments are only named here; finalisation writes them. Vault files are
// read as vault_files.hpp says: never through a link (a linked folder is not
// entered), only regular files, and a note or snapshot longer than any note
// blob is copied raw in pieces instead of being loaded. Names and folders
// are taken as tree_names.hpp says, cut to the file-name limit of the
// destination's file system; a note whose folders go deeper than a path can
// hold, or whose file's path would pass the limit, or a name of which (its
// file's, a folder's, an embedded attachment's) the file system refuses as
// too long, is preserved raw under _undecodable/ like an undecodable note,
// and such a preference folder is passed over.
//
// A note's road, from the read of its blob to the last byte of its file,
// is the note's alone: everything it takes counts against the note's
// memory ceiling (platform/memory_account.hpp), and a refused allocation
// anywhere on it fails that note only. The note is then preserved raw and
// listed like an undecodable one; the names it took, the folders it made
// and the attachments it named are given back, and its temporary file is
// removed; the export goes on. The road holds about one copy of the text:
// the decoded text itself, read in place for its front matter, title and
// folders, and written to its file as its embeds are rewritten, in pieces,
// never copied whole. Every loop whose length the text sets polls the
// process's cancel flag.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "format/atomic_write.hpp"
#include "format/export_naming.hpp"
#include "format/export_walk_inner.hpp"
#include "format/failed_list.hpp"
#include "format/folder_value.hpp"
#include "format/note_road.hpp"
#include "format/notes/decode.hpp"
#include "format/notes/export_mtime.hpp"
#include "format/notes/long_text.hpp"
#include "format/notes/title_extract.hpp"
#include "format/tree_names.hpp"
#include "format/vault_files.hpp"
#include "format/vault_ids.hpp"
#include "platform/cancel.hpp"
#include "protocol/attachments_catalog.hpp"
#include "protocol/prefs.hpp"
#include "protocol/subkey.hpp"
#include "protocol/vault_meta.hpp"

namespace ulno_format::export_walk {

namespace fs = ulno::platform;
using export_error::IoFailureKind;
using ulno::base::SecretBytes;
using ulno_protocol::AccountHash;
using ulno_protocol::NoteId;
using ulno_protocol::attachments_catalog::Catalog;
using ulno_protocol::subkey::GroupSubkeyLabel;
using ulno_protocol::subkey::SubkeyLabel;
using vault_files::ItemBlob;
using vault_ids::note_file_uuid;
using vault_ids::parse_uuid;
using vault_ids::uuid_text;

namespace {

using Step = std::expected<void, VaultExportError>;

constexpr mode_t kTreeDirMode = 0777;
constexpr mode_t kTreeFileMode = 0666;
constexpr std::size_t kCopyPiece = 64 * 1024;

VaultExportError io_failure(const fs::IoError& e) {
  return VaultExportError::from_io(e);
}

bool is_not_found_error(const VaultExportError& e) {
  return e == VaultExportError::io(IoFailureKind::NotFound);
}

bool is_not_found(const fs::IoError& e) {
  return is_not_found_error(VaultExportError::from_io(e));
}

std::uint32_t count32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// How a note's road ended, when it did not end the export.
enum class RoadEnd : std::uint8_t {
  Exported,
  ExportedTrashed,
  FilteredOut,     // its folder is not below the folder filter
  TrashedLeftOut,  // trashed, and trashed notes are left out
  Preserve,        // undecodable, its folders too deep, a name refused: kept raw
};

// A file being written as the sink of a note's rewritten text.
class FileSink final : public export_naming::TextSink {
 public:
  explicit FileSink(atomic_write::StreamedWrite& file) noexcept : file_(file) {}
  bool put(std::string_view bytes) override {
    auto w = file_.write(bytes);
    if (!w) error_ = w.error();
    return w.has_value();
  }
  const std::optional<fs::IoError>& error() const noexcept { return error_; }

 private:
  atomic_write::StreamedWrite& file_;
  std::optional<fs::IoError> error_;
};

class Walker {
 public:
  Walker(const StageParams& params, const Path& staging, std::size_t name_limit, ExportHooks& hooks)
      : p_(params), staging_(staging), hooks_(hooks), names_(staging, name_limit) {
    out_.staging = staging;
    out_.dest = params.dest;
    out_.name_limit = name_limit;
  }

  std::expected<StagedExport, VaultExportError> run() {
    auto vault = fs::Dir::open(p_.vault_dir);
    if (!vault) return std::unexpected(io_failure(vault.error()));
    vault_.emplace(std::move(*vault));
    auto notes = list_notes();
    if (!notes) return std::unexpected(notes.error());
    if (auto s = count_snapshots(); !s) return std::unexpected(s.error());
    if (p_.history) {
      if (auto s = export_snapshots(); !s) return std::unexpected(s.error());
    }
    auto account = account_hash();
    if (!account) return std::unexpected(account.error());
    const ulno_protocol::prefs::PrefsView prefs = read_prefs(*account);
    const std::uint32_t total = count32(notes->size());
    for (std::size_t i = 0; i < notes->size(); ++i) {
      if (auto s = export_note((*notes)[i], count32(i + 1), total); !s)
        return std::unexpected(s.error());
    }
    if (auto s = write_failed_list(); !s) return std::unexpected(s.error());
    for (const std::string& folder : prefs.deliberate_folders) {
      if (auto s = make_preference_folder(folder); !s) return std::unexpected(s.error());
    }
    out_.pending_attachments = names_.take_pending_attachments();
    out_.folder_count = count32(names_.folder_count());
    return std::move(out_);
  }

 private:
  // ---- listing --------------------------------------------------------------

  // A folder of the vault with its entries; nullopt when it does not exist.
  // A link in its place is not entered: opening it fails.
  struct Listing {
    fs::Dir dir;
    std::vector<fs::DirEntry> entries;
  };
  std::expected<std::optional<Listing>, VaultExportError> list_vault_folder(
      const std::string& name) {
    auto dir = vault_->open_dir(name);
    if (!dir) {
      if (is_not_found(dir.error())) return std::nullopt;
      return std::unexpected(io_failure(dir.error()));
    }
    auto entries = dir->list();
    if (!entries) return std::unexpected(io_failure(entries.error()));
    return Listing{std::move(*dir), std::move(*entries)};
  }

  // Keeps the "notes" folder open for reading the notes. Only regular files
  // are notes; any other entry named like one is set aside by its listed
  // type (that of the entry itself, a link being a link), so that a FIFO is
  // never opened and a link never followed.
  std::expected<std::vector<NoteId>, VaultExportError> list_notes() {
    std::vector<NoteId> ids;
    auto listing = list_vault_folder("notes");
    if (!listing) {
      if (is_not_found_error(listing.error())) return ids;
      return std::unexpected(listing.error());
    }
    if (!*listing) return ids;
    for (const fs::DirEntry& e : (*listing)->entries) {
      const auto id = note_file_uuid(e.name);
      if (!id) continue;
      if (e.type == fs::FileType::Regular) {
        ids.push_back(*id);
      } else {
        out_.not_regular.push_back("notes/" + e.name);
      }
    }
    std::sort(ids.begin(), ids.end());
    std::sort(out_.not_regular.begin(), out_.not_regular.end());
    out_.failed_items += count32(out_.not_regular.size());
    notes_.emplace(std::move((*listing)->dir));
    return ids;
  }

  // Regular snapshot files by raw name; nullopt for a missing folder.
  std::expected<std::optional<Listing>, VaultExportError> snapshot_entries() {
    auto listing = list_vault_folder("snapshots");
    if (!listing || !*listing) return listing;
    std::erase_if((*listing)->entries,
                  [](const fs::DirEntry& e) { return e.type != fs::FileType::Regular; });
    return listing;
  }

  Step count_snapshots() {
    auto listing = snapshot_entries();
    if (!listing) return std::unexpected(listing.error());
    if (!*listing) return {};
    for (const fs::DirEntry& e : (*listing)->entries) {
      // The extension is the text after the last '.', unless that '.' opens
      // the name.
      const std::size_t dot = e.name.rfind('.');
      if (dot != std::string::npos && dot != 0 && std::string_view(e.name).substr(dot + 1) == "uln")
        ++out_.snapshot_files;
    }
    return {};
  }

  // ---- snapshots ------------------------------------------------------------

  Step export_snapshots() {
    auto listing = snapshot_entries();
    if (!listing) return std::unexpected(listing.error());
    if (!*listing) return {};
    // Raw names throughout: a name that is not UTF-8 is read and copied as it
    // is. Its ".uln" ending and UUID part are ASCII, so matching them on the
    // raw bytes is the same as on the name's text form.
    std::vector<std::string> names;
    for (fs::DirEntry& e : (*listing)->entries) {
      if (e.name.ends_with(".uln")) names.push_back(std::move(e.name));
    }
    std::sort(names.begin(), names.end());
    const std::uint32_t total = count32(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (auto c = hooks_.check_cancel(); !c) return c;
      std::optional<ItemBlob> blob;
      const auto written =
          note_road::on_road([&] { return snapshot_road((*listing)->dir, name, blob); });
      if (written && !*written) return std::unexpected(written->error());
      if (!written || !**written) {
        if (auto s = preserve_read_or_copied(name, (*listing)->dir, blob); !s) return s;
        continue;
      }
      hooks_.tick(count32(i + 1), total, "snapshots");
      ++out_.snapshots_exported;
    }
    return {};
  }

  // One snapshot from its blob to its file under snapshots/: whether it was
  // written (false: it is to be kept raw).
  std::expected<bool, VaultExportError> snapshot_road(const fs::Dir& dir, const std::string& name,
                                                      std::optional<ItemBlob>& blob) {
    auto read = read_item(dir, name);
    if (!read) return std::unexpected(read.error());
    blob.emplace(std::move(*read));
    const auto note = parse_uuid(std::string_view(name).substr(0, name.find("__")));
    if (!note || blob->oversized) return false;
    auto decoded =
        notes::decode::decode_note_any(blob->bytes, *note, p_.items_key.span(), p_.items_key_id);
    if (auto c = undecoded(decoded); !c) return std::unexpected(c.error());
    if (!decoded) return false;
    const Path out_dir = fs::join(staging_, "snapshots");
    if (auto made = fs::create_dir_all(out_dir, kTreeDirMode); !made)
      return std::unexpected(io_failure(made.error()));
    if (auto w = atomic_write::atomic_write_unclobbered_inner(
            fs::join(out_dir, name), decoded->span(), atomic_write::StreamedWrite::Target::Absent,
            out_.name_limit);
        !w)
      return std::unexpected(write_failure(w.error()));
    return true;
  }

  std::expected<ItemBlob, VaultExportError> read_item(const fs::Dir& dir, const std::string& name) {
    auto blob = vault_files::read_item_blob(dir, name);
    if (!blob) return std::unexpected(io_failure(blob.error()));
    return std::move(*blob);
  }

  // Copies an oversized blob from its start in pieces, with a chance to
  // cancel between them.
  Step copy_pieces(fs::File& from, fs::File& to) {
    if (auto r = from.seek(0); !r) return std::unexpected(io_failure(r.error()));
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (;;) {
      if (auto c = hooks_.check_cancel(); !c) return c;
      auto n = from.read_some(piece);
      if (!n) return std::unexpected(io_failure(n.error()));
      if (*n == 0) return {};
      if (auto w = to.write_all(std::span(piece).first(*n)); !w)
        return std::unexpected(io_failure(w.error()));
    }
  }

  // A note whose load was cancelled is no undecodable note: it ends the
  // export as the check between notes would have.
  Step undecoded(const std::expected<SecretBytes, notes::decode::NoteDecodeFailure>& decoded) {
    if (decoded || decoded.error() != notes::decode::NoteDecodeFailure::Cancelled) return {};
    if (auto c = hooks_.check_cancel(); !c) return c;
    return std::unexpected(VaultExportError::Kind::Cancelled);
  }

  // A raw copy under _undecodable/, under a name no other copy there has,
  // created exclusively so that nothing is ever overwritten.
  Step preserve_undecodable(std::string_view name, ItemBlob& blob) {
    if (!p_.preserve_undecodable) return std::unexpected(VaultExportError::Kind::NoteDecryptFailed);
    const Path dir = fs::join(staging_, "_undecodable");
    if (auto made = fs::create_dir_all(dir, kTreeDirMode); !made)
      return std::unexpected(io_failure(made.error()));
    auto used = names_.take_name("_undecodable", name);
    if (!used) return std::unexpected(used.error());
    auto file = fs::File::create(fs::join(dir, *used), fs::File::Create::Exclusive, kTreeFileMode);
    if (!file) return std::unexpected(io_failure(file.error()));
    if (blob.oversized) {
      if (auto s = copy_pieces(*blob.oversized, *file); !s) return s;
    } else if (auto w = file->write_all(blob.bytes); !w) {
      return std::unexpected(io_failure(w.error()));
    }
    if (auto c = file->close(); !c) return std::unexpected(io_failure(c.error()));
    failed_.push_back(std::move(*used));
    ++out_.failed_items;
    return {};
  }

  // preserve_undecodable for an item whose road ended before or after its
  // blob was read: from the bytes read, or else copied from the vault file.
  Step preserve_read_or_copied(const std::string& name, const fs::Dir& dir,
                               std::optional<ItemBlob>& blob) {
    if (!blob) {
      auto file = dir.open_file(name);
      if (!file) return std::unexpected(io_failure(file.error()));
      blob.emplace(ItemBlob{{}, std::move(*file)});
    }
    return preserve_undecodable(name, *blob);
  }

  // A write that failed: stopped by the cancel flag, or an I/O error.
  VaultExportError write_failure(const fs::IoError& e) {
    if (atomic_write::is_cancelled(e)) return cancelled();
    return io_failure(e);
  }

  // The export stopped: the hooks' own cancel, else the process's flag.
  VaultExportError cancelled() {
    if (auto c = hooks_.check_cancel(); !c) return c.error();
    return VaultExportError::Kind::Cancelled;
  }

  // ---- keys, preferences, catalog -----------------------------------------

  ulno::base::Key32 subkey(SubkeyLabel label, GroupSubkeyLabel group_label) const {
    if (p_.group_key) {
      return ulno_protocol::subkey::derive_group_subkey_v0_2(p_.group_key->span(), group_label);
    }
    if (!p_.root_key) ULNO_UNREACHABLE("a group-less export must carry a root key");
    return ulno_protocol::subkey::derive_subkey_versioned(
        ulno_protocol::aad::generation_of(p_.is_v0_2), p_.root_key->span(), label);
  }

  std::expected<AccountHash, VaultExportError> account_hash() const {
    auto hash = read_account_number_hash_blocking(p_.vault_dir);
    if (!hash) return std::unexpected(io_failure(hash.error()));
    if (!*hash) return std::unexpected(VaultExportError::Kind::InvalidVaultMeta);
    return **hash;
  }

  // Default preferences whenever vault.prefs cannot be read or decoded.
  ulno_protocol::prefs::PrefsView read_prefs(const AccountHash& account) const {
    const ulno::base::Key32 key = subkey(SubkeyLabel::PrefsKey, GroupSubkeyLabel::PrefsKey);
    auto file = vault_->open_file("vault.prefs");
    if (!file) return {};
    auto blob = file->read_up_to(vault_files::kMaxPrefsRead);
    if (!blob) return {};
    auto prefs = ulno_protocol::prefs::decode_prefs_blob(key.span(), account, *blob);
    if (!prefs) return {};
    return std::move(*prefs);
  }

  Step load_catalog() {
    auto account = account_hash();
    if (!account) return std::unexpected(account.error());
    const ulno::base::Key32 key =
        subkey(SubkeyLabel::AttachmentsCatalogKey, GroupSubkeyLabel::AttachmentsCatalogKey);
    auto file = vault_->open_file("vault.attachments");
    if (!file) {
      if (!is_not_found(file.error())) return std::unexpected(io_failure(file.error()));
      catalog_.emplace();
      return {};
    }
    auto blob = file->read_up_to(vault_files::kMaxCatalogRead);
    if (!blob) return std::unexpected(io_failure(blob.error()));
    catalog_ = ulno_protocol::attachments_catalog::read_or_empty(key.span(), *account,
                                                                 ulno_protocol::Bytes(*blob));
    return {};
  }

  // ---- folders ----------------------------------------------------------------

  // The sanitised folders of a folder value's pieces after the filter; none
  // when no path could hold them (more pieces than a path has room for at a
  // byte each, counted before any is read), or once cancelled.
  std::optional<std::vector<std::string>> folder_chain(std::string_view pieces) {
    const std::size_t most = (names_.folder_room() + 1) / 2;
    const auto count = folder_value::count_pieces(pieces, most);
    if (!count || *count > most) return std::nullopt;
    std::vector<std::string> chain;
    chain.reserve(*count);
    folder_value::Pieces read(pieces);
    while (const auto piece = read.next())
      chain.push_back(export_naming::sanitized_name_part(*piece, "_"));
    return chain;
  }

  Step make_preference_folder(std::string_view value) {
    const auto rest = folder_value::after_filter(p_.folder_filter, value);
    if (!rest) return {};
    const auto chain = folder_chain(*rest);
    if (!chain || chain->empty()) return {};
    auto rel = names_.make_folders(*chain);
    if (!rel) return std::unexpected(rel.error());
    return {};
  }

  // ---- notes ------------------------------------------------------------------

  Step export_note(const NoteId& id, std::uint32_t i, std::uint32_t n) {
    if (auto c = hooks_.check_cancel(); !c) return c;
    const std::string file = uuid_text(id) + ".uln";
    std::optional<ItemBlob> blob;
    names_.begin_note();
    const auto ended = note_road::on_road([&] { return note_road(id, file, blob); });
    if (ended && !*ended) {
      names_.roll_back_note();
      return std::unexpected(ended->error());
    }
    if (!ended || **ended == RoadEnd::Preserve) {
      names_.roll_back_note();
      if (auto s = preserve_read_or_copied(file, *notes_, blob); !s) return s;
    } else {
      names_.commit_note();
      switch (**ended) {
        case RoadEnd::Exported:
          ++out_.notes_exported;
          break;
        case RoadEnd::ExportedTrashed:
          ++out_.trashed_exported;
          break;
        case RoadEnd::TrashedLeftOut:
          ++out_.trashed_skipped;
          break;
        case RoadEnd::FilteredOut:
        case RoadEnd::Preserve:
          break;
      }
    }
    hooks_.tick(i, n, "notes");
    return {};
  }

  // One note from its blob to its file. `blob` gets the blob as soon as it
  // is read, for the raw copy of a note that fails.
  std::expected<RoadEnd, VaultExportError> note_road(const NoteId& id, const std::string& file,
                                                     std::optional<ItemBlob>& blob) {
    namespace te = notes::title_extract;
    auto read = read_item(*notes_, file);
    if (!read) return std::unexpected(read.error());
    blob.emplace(std::move(*read));
    if (blob->oversized) return RoadEnd::Preserve;
    auto plain =
        notes::decode::decode_note_any(blob->bytes, id, p_.items_key.span(), p_.items_key_id);
    if (auto c = undecoded(plain); !c) return std::unexpected(c.error());
    if (!plain) return RoadEnd::Preserve;
    const std::string_view text = ulno::base::as_text(*plain);
    // A document's text is its strings, each checked as UTF-8 when the
    // document was read, and U+FFFC: only a 0.1 note's needs the check.
    const bool document = ulno::base::has_magic(blob->bytes, "NC05");
    if (!document && !notes::long_text::is_valid_utf8(text)) {
      if (fs::cancel_requested()) return std::unexpected(cancelled());
      return std::unexpected(VaultExportError::Kind::InvalidPlaintextEncoding);
    }

    // Everything below reads the text where it stands.
    const auto fm = te::scan_frontmatter(text);
    const std::string_view block = fm.block.value_or(std::string_view{});
    const auto folder = fm.block ? te::fm_scalar(block, "folder:") : std::nullopt;
    const auto pieces = folder_value::after_filter(p_.folder_filter, folder.value_or(""));
    const bool trashed = fm.block && notes::export_mtime::fm_rfc3339_field_in(block, "trashed:");
    const auto title = fm.block ? te::fm_scalar(block, "title:") : std::nullopt;
    const auto updated =
        fm.block ? notes::export_mtime::fm_rfc3339_field_in(block, "updated:") : std::nullopt;
    if (fs::cancel_requested()) return std::unexpected(cancelled());
    if (!pieces) return RoadEnd::FilteredOut;
    if (trashed && !p_.include_trashed) return RoadEnd::TrashedLeftOut;

    const std::string wanted =
        export_naming::sanitized_name_part(title.value_or(""), "Untitled") + ".md";
    std::optional<std::vector<std::string>> chain;
    if (trashed) {
      chain.emplace(1, "_trash");
    } else {
      chain = folder_chain(*pieces);
    }
    if (fs::cancel_requested()) return std::unexpected(cancelled());
    if (!chain) return RoadEnd::Preserve;
    auto rel = names_.make_folders(*chain);
    if (!rel) return std::unexpected(rel.error());
    if (!*rel) return RoadEnd::Preserve;
    auto out = begin_note_file(**rel, wanted);
    if (!out) return std::unexpected(out.error());
    if (!*out) return RoadEnd::Preserve;
    const Path& path = (*out)->path;
    FileSink sink((*out)->file);
    attachment_refused_ = false;
    auto written = export_naming::rewrite_embeds(
        text, [this](std::string_view att) { return attachment_name(att); }, sink);
    if (!written) {
      if (attachment_refused_) return RoadEnd::Preserve;
      if (sink.error()) return std::unexpected(write_failure(*sink.error()));
      if (written.error() == VaultExportError::Kind::Cancelled) return std::unexpected(cancelled());
      return std::unexpected(written.error());
    }
    if (auto f = (*out)->file.finish(); !f) return std::unexpected(write_failure(f.error()));
    notes::export_mtime::apply_updated_mtime_from(path, updated);
    return trashed ? RoadEnd::ExportedTrashed : RoadEnd::Exported;
  }

  // A note's file, begun under a free name in folder `rel`.
  struct NoteFile {
    Path path;
    atomic_write::StreamedWrite file;
  };
  // Takes the name and begins the file; none when the file's path passes the
  // path limit (the system refuses the create with ENAMETOOLONG, and nothing
  // was made: the note is then kept raw, and its road's roll-back gives the
  // name back). A name the file system holds already, under another
  // spelling (one that folds case, as exFAT and FAT do), is a collision like
  // any other: it stays taken, and the next free name is tried.
  std::expected<std::optional<NoteFile>, VaultExportError> begin_note_file(
      const std::string& rel, std::string_view wanted) {
    const Path dir = rel.empty() ? staging_ : fs::join(staging_, rel);
    for (;;) {
      auto name = names_.take_name(rel, wanted);
      if (!name) return std::unexpected(name.error());
      Path path = fs::join(dir, *name);
      auto file = atomic_write::StreamedWrite::begin(
          path, atomic_write::StreamedWrite::Target::Absent, out_.name_limit);
      if (file) return NoteFile{std::move(path), std::move(*file)};
      if (file.error().os_error == ENAMETOOLONG) return std::nullopt;
      if (!atomic_write::is_target_taken(file.error()))
        return std::unexpected(io_failure(file.error()));
    }
  }

  // The name of an embedded attachment, named now when it is met first.
  // One whose name the file system refuses as too long ends the rewriting,
  // with attachment_refused_ raised: the note is then kept raw.
  export_naming::EmbedName attachment_name(std::string_view id) {
    if (const auto known = names_.attachment_name(id)) return *known;
    if (!catalog_) {
      if (auto s = load_catalog(); !s) return std::unexpected(s.error());
    }
    const auto entry = catalog_->find(id);
    if (entry == catalog_->end()) return std::unexpected(VaultExportError::Kind::AttachmentMissing);
    auto name = names_.name_attachment(
        id, export_naming::sanitize_export_component(entry->second.filename, "attachment"),
        entry->second.content_type);
    if (!name) return std::unexpected(name.error());
    if (!*name) {
      attachment_refused_ = true;
      return std::unexpected(VaultExportError::io(IoFailureKind::Other));
    }
    return *name;
  }

  Step write_failed_list() {
    if (failed_.empty()) return {};
    if (auto w = failed_list::write_failed_list(staging_, failed_); !w)
      return std::unexpected(io_failure(w.error()));
    return {};
  }

  const StageParams& p_;
  const Path& staging_;
  ExportHooks& hooks_;
  std::optional<fs::Dir> vault_;  // opened by run()
  std::optional<fs::Dir> notes_;  // opened by list_notes() when there are notes
  StagedExport out_;
  TreeNames names_;
  std::vector<std::string> failed_;
  std::optional<Catalog> catalog_;
  bool attachment_refused_ = false;  // see attachment_name
};

}  // namespace

std::expected<StagedExport, VaultExportError> stage_export_tree_inner(const StageParams& params,
                                                                      const Path& staging,
                                                                      std::size_t name_limit,
                                                                      ExportHooks& hooks) {
  return Walker(params, staging, name_limit, hooks).run();
}

fs::IoResult<std::optional<AccountHash>> read_account_number_hash_blocking(const Path& vault_dir) {
  auto bytes = vault_files::read_vault_meta(vault_dir);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;  // longer than any vault.meta
  auto meta = ulno_protocol::vault_meta::parse_vault_meta_any(**bytes);
  if (!meta) return std::nullopt;
  return meta->account_hash;
}

}  // namespace ulno_format::export_walk
