// The preferences blob vault.prefs: magic dispatch, the singleton opener and
// the decoder of its canonical JSON.
//
// The decoder builds no document tree. It leans on the canonical form (keys
// in ascending byte order, no white space) and finds each key it knows by
// its marker, the quoted key and a colon, in four steps over the body (the
// bytes between the object's own braces):
//
//   1. Leading keys, compared exactly at a position p that starts at 0:
//      active_workspace .. auto_lock_seconds. A key that matches must have a
//      value followed by ","; p moves past the ",". A key that does not match
//      is absent and the next one is tried at the same p.
//   2. Field keys, auto_tag_enabled .. saved_views, each sought at depth 0
//      from a cursor in the region R (the body from p on); a found key moves
//      the cursor past its value, so a key standing before the cursor (out
//      of canonical order) is absent.
//   3. The required "screen_capture_protection": its first occurrence in R
//      from the cursor, at any depth. T, the bytes after its marker, must be
//      exactly "true" or "false", or begin with one of them and a ",".
//   4. Tail keys, show_note_timestamps .. view_order, each the first
//      occurrence of its marker anywhere in T.
//
// Example:
//
//   {"ai_enabled":true,"deliberate_folders":["A/B"],"layout_v2":{"theme":1},
//    "screen_capture_protection":false,"theme":"dark"}
//
// Step 1 reads ai_enabled at p = 0, step 2 deliberate_folders and skips
// "layout_v2" (its nested "theme" lies before T and is never seen),
// step 3 gives false, and step 4 finds "theme":"dark". A malformed value of a
// key that is found fails the whole decode, except that a tail flag or text
// that does not parse (or an unknown theme) is simply absent.
#include "protocol/prefs.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"

namespace ulno_protocol::prefs {
namespace {

using ulno::base::has_magic;

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kSingletonHeaderSize = 34;
constexpr std::string_view kScreenCapture = "screen_capture_protection"_marker;

bool starts_with(Bytes in, std::size_t at, std::string_view word) noexcept {
  return at <= in.size() && word.size() <= in.size() - at &&
         std::memcmp(in.data() + at, word.data(), word.size()) == 0;
}

// Step 1: keys compared exactly at p, each value followed by ",".
class LeadingKeys {
 public:
  explicit LeadingKeys(Bytes body) noexcept : body_(body) {}

  // When `marker` stands at p, `parse` (a primitive parser) reads the value
  // after it into `out`.
  template <class T, class Parse>
  void read(T& out, Parse parse, std::string_view marker) {
    if (!ok_ || !starts_with(body_, p_, marker)) return;
    const std::size_t v = p_ + marker.size();
    auto got = parse(body_.subspan(v));
    if (!got || got->consumed >= body_.size() - v || body_[v + got->consumed] != ',') {
      ok_ = false;
      return;
    }
    out = std::move(got->value);
    p_ = v + got->consumed + 1;
  }

  bool ok() const noexcept { return ok_; }
  std::size_t position() const noexcept { return p_; }

 private:
  Bytes body_;
  std::size_t p_ = 0;
  bool ok_ = true;
};

// Step 2: field scanners sharing one cursor; the first failure stops the rest.
class FieldKeys {
 public:
  explicit FieldKeys(Bytes region) noexcept : region_(region) {}

  template <class T, class Scan, class... Marker>
  void read(T& out, Scan scan, Marker... marker) {
    if (!ok_) return;
    auto got = scan(region_, cursor_, marker...);
    if (!got) {
      ok_ = false;
      return;
    }
    assign(out, std::move(*got));
  }

  bool ok() const noexcept { return ok_; }
  std::size_t cursor() const noexcept { return cursor_; }

 private:
  // A flag keeps its default when its key is absent.
  static void assign(bool& out, std::optional<bool>&& v) noexcept {
    if (v) out = *v;
  }
  template <class T>
  static void assign(T& out, T&& v) {
    out = std::move(v);
  }

  Bytes region_;
  std::size_t cursor_ = 0;
  bool ok_ = true;
};

bool read_leading_keys(LeadingKeys& s, PrefsView& v) {
  s.read(v.active_workspace, parse_json_string, "active_workspace"_marker);
  s.read(v.ai_enabled, parse_json_bool, "ai_enabled"_marker);
  s.read(v.ai_excluded_folders, parse_json_string_array, "ai_excluded_folders"_marker);
  s.read(v.ai_provider, parse_json_string, "ai_provider"_marker);
  s.read(v.ai_provider_consent, parse_json_string, "ai_provider_consent"_marker);
  s.read(v.ai_provider_key, parse_json_secret_string, "ai_provider_key"_marker);
  s.read(v.ai_provider_model, parse_json_string, "ai_provider_model"_marker);
  s.read(v.archive_disabled, parse_json_bool, "archive_disabled"_marker);
  s.read(v.archived_folders, parse_json_string_array, "archived_folders"_marker);
  s.read(v.attachment_compression_enabled, parse_json_bool,
         "attachment_compression_enabled"_marker);
  s.read(v.attachment_ocr_enabled, parse_json_bool, "attachment_ocr_enabled"_marker);
  s.read(v.auto_lock_seconds, parse_json_uint, "auto_lock_seconds"_marker);
  return s.ok();
}

bool read_field_keys(FieldKeys& s, PrefsView& v) {
  constexpr auto flag = parse_optional_bool_field;
  constexpr auto text = parse_optional_string_field;
  constexpr auto list = parse_optional_array_field;
  constexpr auto text_map = parse_optional_string_map_field;
  constexpr auto list_map = parse_optional_string_array_map_field;
  constexpr auto u64 = parse_optional_uint64_field;
  s.read(v.auto_tag_enabled, flag, "auto_tag_enabled"_marker);
  s.read(v.bar_items_order, list, "bar_items_order"_marker);
  s.read(v.chat_history_budget, parse_optional_uint_field);
  s.read(v.cli_enabled, flag, "cli_enabled"_marker);
  s.read(v.cli_excluded_folders, list, "cli_excluded_folders"_marker);
  s.read(v.cli_rate_limit_disabled, flag, "cli_rate_limit_disabled"_marker);
  s.read(v.color_groups, parse_optional_color_groups_field);
  s.read(v.custom_theme, text, "custom_theme"_marker);
  s.read(v.daily_date_format, text, "daily_date_format"_marker);
  s.read(v.daily_folder, text, "daily_folder"_marker);
  s.read(v.daily_template, text, "daily_template"_marker);
  s.read(v.date_format, text, "date_format"_marker);
  s.read(v.deliberate_folders, list, "deliberate_folders"_marker);
  s.read(v.developer_mode, flag, "developer_mode"_marker);
  s.read(v.device_names, text_map, "device_names"_marker);
  s.read(v.editor_content_width, text, "editor_content_width"_marker);
  s.read(v.editor_default_view_mode, text, "editor_default_view_mode"_marker);
  s.read(v.editor_focus_dim_inactive, flag, "editor_focus_dim_inactive"_marker);
  s.read(v.editor_focus_typewriter, flag, "editor_focus_typewriter"_marker);
  s.read(v.editor_font_family, text, "editor_font_family"_marker);
  s.read(v.editor_layout, parse_optional_editor_layout);
  s.read(v.editor_line_numbers, flag, "editor_line_numbers"_marker);
  s.read(v.editor_line_spacing, text, "editor_line_spacing"_marker);
  s.read(v.editor_slash_hidden, list, "editor_slash_hidden"_marker);
  s.read(v.editor_slash_order, list, "editor_slash_order"_marker);
  s.read(v.editor_text_size, text, "editor_text_size"_marker);
  s.read(v.editor_toolbar_hidden, list, "editor_toolbar_hidden"_marker);
  s.read(v.editor_toolbar_order, list, "editor_toolbar_order"_marker);
  s.read(v.editor_vim_mode, flag, "editor_vim_mode"_marker);
  s.read(v.favorites, list, "favorites"_marker);
  s.read(v.field_clocks, parse_optional_u64_map_field);
  s.read(v.folder_icons, text_map, "folder_icons"_marker);
  s.read(v.folder_notes_enabled, flag, "folder_notes_enabled"_marker);
  s.read(v.hidden_bar_items, list, "hidden_bar_items"_marker);
  s.read(v.icon, text, "icon"_marker);
  s.read(v.item_colors, text_map, "item_colors"_marker);
  s.read(v.item_order, list_map, "item_order"_marker);
  s.read(v.keymap, list_map, "keymap"_marker);
  s.read(v.label, text, "label"_marker);
  s.read(v.last_backup_at, u64, "last_backup_at"_marker);
  s.read(v.new_note_location, text, "new_note_location"_marker);
  s.read(v.new_note_location_folder, text, "new_note_location_folder"_marker);
  s.read(v.paired_extensions, parse_optional_paired_extensions_field);
  s.read(v.periodic_notes, text_map, "periodic_notes"_marker);
  s.read(v.reminder_horizon_days, u64, "reminder_horizon_days"_marker);
  s.read(v.reminders_enabled, flag, "reminders_enabled"_marker);
  s.read(v.ribbon_items, parse_optional_array_field_opt);
  s.read(v.ribbon_visible, flag, "ribbon_visible"_marker);
  s.read(v.right_panel_active_tab, text, "right_panel_active_tab"_marker);
  s.read(v.right_panel_hidden_tabs, list, "right_panel_hidden_tabs"_marker);
  s.read(v.right_panel_tab_order, list, "right_panel_tab_order"_marker);
  s.read(v.saved_views, parse_optional_saved_views_field);
  return s.ok();
}

// Step 3: the flag and T, the bytes after its marker; nullopt fails the decode.
std::optional<std::pair<bool, Bytes>> read_screen_capture(Bytes rest) {
  const auto at = find_subslice(rest, kScreenCapture);
  if (!at) return std::nullopt;
  const Bytes t = rest.subspan(*at + kScreenCapture.size());
  for (const bool value : {true, false}) {
    const std::string_view word = value ? "true" : "false";
    if (starts_with(t, 0, word) && (t.size() == word.size() || t[word.size()] == ',')) {
      return std::pair{value, t};
    }
  }
  return std::nullopt;
}

// Step 4: each tail key on its own in T.
bool read_tail_keys(Bytes t, PrefsView& v) {
  const auto flag = [t](bool& out, std::string_view marker) {
    if (const auto got = parse_optional_bool_marker(t, marker)) out = *got;
  };
  flag(v.show_note_timestamps, "show_note_timestamps"_marker);
  flag(v.show_task_marker, "show_task_marker"_marker);
  v.spell_enabled = parse_optional_bool_marker(t, "spell_enabled"_marker);
  v.startup_open = parse_optional_string_marker(t, "startup_open"_marker);
  v.startup_open_note = parse_optional_string_marker(t, "startup_open_note"_marker);
  v.theme = parse_optional_theme(t);
  v.time_format = parse_optional_string_marker(t, "time_format"_marker);
  v.timezone = parse_optional_string_marker(t, "timezone"_marker);
  flag(v.transcription_enabled, "transcription_enabled"_marker);
  auto spell_languages = parse_optional_array_marker(t, "spell_languages"_marker);
  auto view_order = parse_optional_array_marker(t, "view_order"_marker);
  if (!spell_languages || !view_order) return false;
  v.spell_languages = std::move(*spell_languages);
  v.view_order = std::move(*view_order);
  return true;
}

}  // namespace

std::expected<PrefsView, SingletonBlobError> canonical_json_decode(Bytes json) {
  const std::unexpected<SingletonBlobError> fail(SingletonBlobError::Json);
  if (json.size() < 2 || json.front() != '{' || json.back() != '}') return fail;
  const Bytes body = json.subspan(1, json.size() - 2);

  // On any failure `v` goes out of scope and takes every value read so far
  // with it, the provider key wiped.
  PrefsView v;
  LeadingKeys leading(body);
  if (!read_leading_keys(leading, v)) return fail;

  const Bytes region = body.subspan(leading.position());
  FieldKeys fields(region);
  if (!read_field_keys(fields, v)) return fail;

  const auto screen = read_screen_capture(region.subspan(fields.cursor()));
  if (!screen) return fail;
  v.screen_capture_protection = screen->first;

  if (!read_tail_keys(screen->second, v)) return fail;
  return v;
}

std::expected<PrefsView, SingletonBlobError> decode_prefs_blob(
    std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob) {
  if (blob.size() < kMagicSize) return std::unexpected(SingletonBlobError::TooShort);
  if (has_magic(blob, singleton_blob::kPrefs.magic_v0_1)) {
    return decode_prefs_blob_versioned(aad::Generation::V0_1, key, account, blob);
  }
  if (has_magic(blob, singleton_blob::kPrefs.magic_v0_2)) {
    return decode_prefs_blob_versioned(aad::Generation::V0_2, key, account, blob);
  }
  return std::unexpected(blob.size() >= kSingletonHeaderSize ? SingletonBlobError::BadMagic
                                                             : SingletonBlobError::TooShort);
}

std::expected<PrefsView, SingletonBlobError> decode_prefs_blob_versioned(
    aad::Generation generation, std::span<const std::uint8_t, 32> key, const AccountHash& account,
    Bytes blob) {
  // The plaintext is wiped when it leaves scope, after decoding.
  const auto plaintext =
      singleton_blob::open_versioned(singleton_blob::kPrefs, generation, key, account, blob);
  if (!plaintext) return std::unexpected(plaintext.error());
  return canonical_json_decode(plaintext->span());
}

}  // namespace ulno_protocol::prefs
