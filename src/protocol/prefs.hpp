// The preferences blob vault.prefs and the decoded preferences record.
//
// The blob's plaintext is one JSON object that the notes app writes in
// canonical form: keys in ascending byte order, no white space, compact
// values. canonical_json_decode relies on that form instead of parsing
// general JSON; see prefs.cpp for the four steps by which it finds the keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "protocol/prefs_fields.hpp"
#include "protocol/singleton_blob.hpp"

namespace ulno_protocol::prefs {

using singleton_blob::SingletonBlobError;

// The decoded preferences, one field per key. The default record is the one
// of a document in which every key is absent (screen_capture_protection
// aside, which a document must carry): optional values empty, lists and maps
// empty, flags at the defaults written here. Move-only: the provider key
// lives in a wiping buffer.
struct PrefsView {
  std::optional<std::string> active_workspace;
  bool ai_enabled = false;
  std::vector<std::string> ai_excluded_folders;
  std::optional<std::string> ai_provider;
  std::optional<std::string> ai_provider_consent;
  std::optional<SecretBytes> ai_provider_key;  // UTF-8 text, wiped on release
  std::optional<std::string> ai_provider_model;
  std::optional<bool> archive_disabled;
  std::vector<std::string> archived_folders;
  bool attachment_compression_enabled = true;
  bool attachment_ocr_enabled = true;
  std::optional<std::uint32_t> auto_lock_seconds;

  bool auto_tag_enabled = false;
  std::vector<std::string> bar_items_order;
  std::optional<std::uint32_t> chat_history_budget;
  bool cli_enabled = false;
  std::vector<std::string> cli_excluded_folders;
  std::optional<bool> cli_rate_limit_disabled;
  std::vector<ColorGroup> color_groups;
  std::optional<std::string> custom_theme;
  std::optional<std::string> daily_date_format;
  std::optional<std::string> daily_folder;
  std::optional<std::string> daily_template;
  std::optional<std::string> date_format;
  std::vector<std::string> deliberate_folders;  // empty folders the export creates
  bool developer_mode = false;
  StringMap device_names;
  std::optional<std::string> editor_content_width;
  std::optional<std::string> editor_default_view_mode;
  std::optional<bool> editor_focus_dim_inactive;
  std::optional<bool> editor_focus_typewriter;
  std::optional<std::string> editor_font_family;
  std::optional<EditorLayout> editor_layout;
  std::optional<bool> editor_line_numbers;
  std::optional<std::string> editor_line_spacing;
  std::vector<std::string> editor_slash_hidden;
  std::vector<std::string> editor_slash_order;
  std::optional<std::string> editor_text_size;
  std::vector<std::string> editor_toolbar_hidden;
  std::vector<std::string> editor_toolbar_order;
  std::optional<bool> editor_vim_mode;
  std::vector<std::string> favorites;
  U64Map field_clocks;
  StringMap folder_icons;
  bool folder_notes_enabled = false;
  std::vector<std::string> hidden_bar_items;
  std::optional<std::string> icon;
  StringMap item_colors;
  StringListMap item_order;
  StringListMap keymap;
  std::optional<std::string> label;
  std::optional<std::uint64_t> last_backup_at;
  std::optional<std::string> new_note_location;
  std::optional<std::string> new_note_location_folder;
  std::vector<PairedExtension> paired_extensions;
  StringMap periodic_notes;
  std::optional<std::uint64_t> reminder_horizon_days;
  bool reminders_enabled = true;
  std::optional<std::vector<std::string>> ribbon_items;  // absent differs from []
  bool ribbon_visible = true;
  std::optional<std::string> right_panel_active_tab;
  std::vector<std::string> right_panel_hidden_tabs;
  std::vector<std::string> right_panel_tab_order;
  std::vector<SavedView> saved_views;

  bool screen_capture_protection = true;

  bool show_note_timestamps = true;
  bool show_task_marker = true;
  std::optional<bool> spell_enabled;
  std::vector<std::string> spell_languages;
  std::optional<std::string> startup_open;
  std::optional<std::string> startup_open_note;
  std::optional<Theme> theme;
  std::optional<std::string> time_format;
  std::optional<std::string> timezone;
  bool transcription_enabled = true;
  std::vector<std::string> view_order;
};

// The preferences in a canonical JSON document (the whole plaintext of
// vault.prefs, at most 65,536 bytes). Any failure is SingletonBlobError::Json
// with no partial record. Keys it does not know are skipped; a known key out
// of canonical order counts as absent; "screen_capture_protection" is
// required.
std::expected<PrefsView, SingletonBlobError> canonical_json_decode(Bytes json);

// Fewer than 4 bytes: TooShort. "ULP1"/"ULP5" go to the versioned decoder;
// any other magic: BadMagic with >= 34 bytes, else TooShort.
std::expected<PrefsView, SingletonBlobError> decode_prefs_blob(
    std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob);
std::expected<PrefsView, SingletonBlobError> decode_prefs_blob_versioned(
    aad::Generation generation, std::span<const std::uint8_t, 32> key, const AccountHash& account,
    Bytes blob);

}  // namespace ulno_protocol::prefs
