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
// blob is copied raw in pieces instead of being loaded.
//
// Names are unique per folder by collision key. Folder names count as taken
// in their parent, so a note never lands on a folder of its own name, and a
// folder that meets a file of its name takes a numbered name instead. Every
// name is cut to 255 bytes before it is de-duplicated. A folder chain is
// only made while its path below the staging folder leaves room for a name
// of 255 bytes within the 4,095 bytes of a path; a note whose folders go
// deeper is preserved raw under _undecodable/ like an undecodable note, and
// such a preference folder is passed over.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/invariant.hpp"
#include "format/atomic_write.hpp"
#include "format/embed_span.hpp"
#include "format/export_naming.hpp"
#include "format/export_walk_inner.hpp"
#include "format/failed_list.hpp"
#include "format/notes/decode.hpp"
#include "format/notes/export_mtime.hpp"
#include "format/notes/title_extract.hpp"
#include "format/pick_deduped.hpp"
#include "format/vault_files.hpp"
#include "format/vault_ids.hpp"
#include "platform/unicode.hpp"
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

// '/'-separated pieces of a folder value, empty pieces dropped.
std::vector<std::string> split_folder(std::string_view value) {
  std::vector<std::string> pieces;
  while (!value.empty()) {
    const std::size_t slash = value.find('/');
    const std::string_view piece = value.substr(0, slash);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    value.remove_prefix(slash + 1);
  }
  return pieces;
}

// Applies the folder filter: false when the pieces do not begin with the
// filter's pieces (compared byte for byte); else those leading pieces go.
bool apply_filter(const std::optional<std::vector<std::string>>& filter,
                  std::vector<std::string>& pieces) {
  if (!filter) return true;
  if (pieces.size() < filter->size() || !std::equal(filter->begin(), filter->end(), pieces.begin()))
    return false;
  pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(filter->size()));
  return true;
}

// The names taken in one exported folder (all folders whose relative paths
// share a collision key share one).
struct FolderNames {
  UsedNames used;                               // keys of files and folders
  std::unordered_set<std::string> folder_keys;  // the keys held by folders
  // For a wanted name that has met collisions: the first suffix not yet
  // known to be taken. Keyed by the exact name, whose candidates never change.
  std::unordered_map<std::string, std::uint32_t> next_suffix;
};

class Walker {
 public:
  Walker(const StageParams& params, const Path& staging, ExportHooks& hooks)
      : p_(params), staging_(staging), hooks_(hooks) {
    out_.staging = staging;
    out_.dest = params.dest;
    // The failure list is a file at the top of the tree; a folder of that
    // name would make it impossible to write.
    names_for("").used.insert(export_naming::export_dedup_key(failed_list::kFileName));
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
    out_.folder_count = count32(folders_.size());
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
      auto blob = read_item((*listing)->dir, name);
      if (!blob) return std::unexpected(blob.error());
      std::optional<SecretBytes> text;
      auto note = parse_uuid(std::string_view(name).substr(0, name.find("__")));
      if (note && !blob->oversized) {
        auto decoded = notes::decode::decode_note_any(blob->bytes, *note, p_.items_key.span(),
                                                      p_.items_key_id);
        if (auto c = undecoded(decoded); !c) return c;
        if (decoded) text = std::move(*decoded);
      }
      if (!text) {
        if (auto s = preserve_undecodable(name, *blob); !s) return s;
        continue;
      }
      const Path out_dir = fs::join(staging_, "snapshots");
      if (auto made = fs::create_dir_all(out_dir, kTreeDirMode); !made)
        return std::unexpected(io_failure(made.error()));
      if (auto w =
              atomic_write::atomic_write_unclobbered_inner(fs::join(out_dir, name), text->span());
          !w)
        return std::unexpected(io_failure(w.error()));
      hooks_.tick(count32(i + 1), total, "snapshots");
      ++out_.snapshots_exported;
    }
    return {};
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
    auto used = take_name(names_for("_undecodable"), name);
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

  // ---- names and folders ----------------------------------------------------

  FolderNames& names_for(std::string_view rel_dir) {
    return names_[export_naming::export_dedup_key(rel_dir)];
  }

  // pick_deduped in `f`, remembering how far the numbered candidates of this
  // name are taken so that many notes of one title cost one test each.
  std::expected<std::string, VaultExportError> take_name(FolderNames& f, std::string_view wanted) {
    std::string key(wanted);
    const auto hint = f.next_suffix.find(key);
    auto picked = pick_deduped_from(f.used, wanted, hint == f.next_suffix.end() ? 1 : hint->second);
    if (!picked) return std::unexpected(picked.error());
    if (picked->suffix != 0) f.next_suffix.insert_or_assign(std::move(key), picked->suffix + 1);
    f.used.insert(export_naming::export_dedup_key(picked->name));
    return std::move(picked->name);
  }

  // The longest folder path below the staging folder that still takes a
  // file of any name: "<staging>/<folders>/<name of 255 bytes>" within the
  // path limit.
  std::size_t folder_room() const {
    const std::size_t fixed = staging_.size() + 2 + fs::kMaxNameBytes;
    return fixed < fs::kMaxPathBytes ? fs::kMaxPathBytes - fixed : 0;
  }

  // Maps a chain of sanitised components to the folder names used in the
  // tree and registers each new folder name in its parent's used-name set.
  // A component is cut to the file-name limit; one whose key a file of the
  // parent already holds gets a numbered name (once; later notes of that
  // chain reuse it). nullopt, as soon as it is known, when the joined names
  // pass folder_room(); the components placed before stay registered, which
  // only reserves their names.
  using Placed = std::optional<std::vector<std::string>>;
  std::expected<Placed, VaultExportError> place_chain(const std::vector<std::string>& chain) {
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
      if (known == dir_names_.end()) {
        FolderNames& parent = names_for(rel);
        std::string name = export_naming::fitted_filename(component, 0);
        std::string key = export_naming::export_dedup_key(name);
        if (parent.used.contains(key) && !parent.folder_keys.contains(key)) {
          auto picked = take_name(parent, component);
          if (!picked) return std::unexpected(picked.error());
          name = std::move(*picked);
          key = export_naming::export_dedup_key(name);
        }
        parent.used.insert(key);
        parent.folder_keys.insert(std::move(key));
        known = dir_names_.emplace(std::move(slot), std::move(name)).first;
      }
      if (!rel.empty()) rel.push_back('/');
      rel += known->second;
      if (rel.size() > room) return std::nullopt;
      placed.push_back(known->second);
    }
    return placed;
  }

  // Places, records and creates a folder chain; returns its relative path,
  // or nullopt when it is too deep to be made (place_chain).
  std::expected<std::optional<std::string>, VaultExportError> make_chain(
      const std::vector<std::string>& chain) {
    auto placed = place_chain(chain);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return std::nullopt;
    std::string joined;
    for (const std::string& c : **placed) {
      if (!joined.empty()) joined.push_back('/');
      joined += c;
    }
    const bool known = joined.empty() || folders_.contains(joined);
    std::string rel = record_dir_chain(folders_, **placed);
    if (!known) {
      if (auto made = fs::create_dir_all(fs::join(staging_, rel), kTreeDirMode); !made)
        return std::unexpected(io_failure(made.error()));
    }
    return rel;
  }

  Step make_preference_folder(std::string_view value) {
    std::vector<std::string> pieces = split_folder(value);
    if (!apply_filter(p_.folder_filter, pieces) || pieces.empty()) return {};
    for (std::string& piece : pieces) piece = export_naming::sanitize_export_component(piece, "_");
    auto rel = make_chain(pieces);
    if (!rel) return std::unexpected(rel.error());
    return {};
  }

  // ---- notes ------------------------------------------------------------------

  Step export_note(const NoteId& id, std::uint32_t i, std::uint32_t n) {
    if (auto c = hooks_.check_cancel(); !c) return c;
    const std::string file = uuid_text(id) + ".uln";
    auto blob = read_item(*notes_, file);
    if (!blob) return std::unexpected(blob.error());
    std::optional<SecretBytes> plain;
    if (!blob->oversized) {
      auto decoded =
          notes::decode::decode_note_any(blob->bytes, id, p_.items_key.span(), p_.items_key_id);
      if (auto c = undecoded(decoded); !c) return c;
      if (decoded) plain = std::move(*decoded);
    }
    if (!plain) {
      if (auto s = preserve_undecodable(file, *blob); !s) return s;
      hooks_.tick(i, n, "notes");
      return {};
    }
    const std::string_view text = ulno::base::as_text(*plain);
    if (!fs::is_valid_utf8(text))
      return std::unexpected(VaultExportError::Kind::InvalidPlaintextEncoding);

    const auto fm = notes::title_extract::scan_frontmatter(text);
    const std::string_view block = fm.block.value_or(std::string_view{});
    std::vector<std::string> pieces;
    if (fm.block) {
      if (auto folder = notes::title_extract::fm_scalar(block, "folder:"))
        pieces = split_folder(*folder);
    }
    if (!apply_filter(p_.folder_filter, pieces)) {
      hooks_.tick(i, n, "notes");
      return {};
    }
    const bool trashed =
        fm.block && notes::export_mtime::fm_rfc3339_field_in(block, "trashed:").has_value();
    if (trashed && !p_.include_trashed) {
      hooks_.tick(i, n, "notes");
      ++out_.trashed_skipped;
      return {};
    }

    std::optional<std::string> title;
    if (fm.block) title = notes::title_extract::fm_scalar(block, "title:");
    const std::string_view trimmed = title ? fs::trim_white_space(*title) : std::string_view{};
    const std::string wanted =
        (trimmed.empty() ? std::string("Untitled")
                         : export_naming::sanitize_export_component(trimmed, "Untitled")) +
        ".md";
    std::vector<std::string> chain;
    if (trashed) {
      chain.emplace_back("_trash");
    } else {
      for (const std::string& piece : pieces)
        chain.push_back(export_naming::sanitize_export_component(piece, "_"));
    }
    auto made = make_chain(chain);
    if (!made) return std::unexpected(made.error());
    if (!*made) {
      if (auto s = preserve_undecodable(file, *blob); !s) return s;
      hooks_.tick(i, n, "notes");
      return {};
    }
    const std::string& rel = **made;
    auto name = take_name(names_for(rel), wanted);
    if (!name) return std::unexpected(name.error());

    const auto spans = embed_span::extract_att_embed_spans(text);
    for (const embed_span::EmbedSpan& span : spans) {
      if (auto s = name_attachment(span.id); !s) return s;
    }
    std::optional<notes::export_mtime::Timestamp> updated;
    if (fm.block) updated = notes::export_mtime::fm_rfc3339_field_in(block, "updated:");

    SecretBytes rewritten;
    if (!spans.empty()) {
      rewritten = export_naming::rewrite_embeds_to_final_names(text, spans, attachment_names_);
    }
    const Path dir = rel.empty() ? staging_ : fs::join(staging_, rel);
    const Path path = fs::join(dir, *name);
    if (auto w = atomic_write::atomic_write_unclobbered_inner(
            path, spans.empty() ? plain->span() : rewritten.span());
        !w)
      return std::unexpected(io_failure(w.error()));
    notes::export_mtime::apply_updated_mtime_from(path, updated);
    hooks_.tick(i, n, "notes");
    ++(trashed ? out_.trashed_exported : out_.notes_exported);
    return {};
  }

  Step name_attachment(std::string_view id) {
    std::string key(id);
    if (attachment_names_.contains(key)) return {};
    if (!catalog_) {
      if (auto s = load_catalog(); !s) return s;
    }
    const auto entry = catalog_->find(id);
    if (entry == catalog_->end()) return std::unexpected(VaultExportError::Kind::AttachmentMissing);
    auto name = take_name(names_for("attachments"), export_naming::sanitize_export_component(
                                                        entry->second.filename, "attachment"));
    if (!name) return std::unexpected(name.error());
    out_.pending_attachments.push_back({key, *name, entry->second.content_type});
    attachment_names_.emplace(std::move(key), std::move(*name));
    return {};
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
  std::set<std::string> folders_;
  std::unordered_map<std::string, FolderNames> names_;      // by key of the relative path
  std::unordered_map<std::string, std::string> dir_names_;  // parent '\0' component -> name
  std::vector<std::string> failed_;
  export_naming::AttachmentNames attachment_names_;
  std::optional<Catalog> catalog_;
};

}  // namespace

std::expected<StagedExport, VaultExportError> stage_export_tree_inner(const StageParams& params,
                                                                      const Path& staging,
                                                                      ExportHooks& hooks) {
  return Walker(params, staging, hooks).run();
}

std::string record_dir_chain(std::set<std::string>& folders,
                             const std::vector<std::string>& components) {
  std::string path;
  for (std::size_t k = 0; k < components.size(); ++k) {
    if (k != 0) path.push_back('/');
    path += components[k];
    folders.insert(path);
  }
  return path;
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
