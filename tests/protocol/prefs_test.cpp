// The preferences decoder: every key of the record from a canonical
// document, the default record, where keys are found (leading keys only at
// the start, field keys at depth 0 after the cursor, tail keys anywhere after
// the screen-capture key), what fails the whole decode and what only leaves
// a key absent, and sealed ULP1/ULP5 blobs.
#include "protocol/prefs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/prefs_json.hpp"
#include "support/sealer.hpp"

namespace ulno_protocol::prefs {
namespace protocol_prefs_test {

using ulno::base::as_bytes;
using ulno::base::as_text;
using ulno_test::json_list;
using ulno_test::json_object;
using ulno_test::json_quoted;
using ulno_test::PrefsJson;

// Every decode test except the sealed-blob one goes straight to the canonical JSON decoder on the
// raw text.
std::expected<PrefsView, SingletonBlobError> decode(std::string_view json) {
  return canonical_json_decode(as_bytes(json));
}

// The record's keys grouped by kind, with the field each one fills.
template <class T>
struct Key {
  // key is the JSON member name and field is the PrefsView member it fills. One loop can then
  // write and check every key of a kind.
  std::string key;
  T PrefsView::*field;
};

// Optional text fields, left nullopt when their key is missing.
const std::vector<Key<std::optional<std::string>>> kTexts = {
    {"active_workspace", &PrefsView::active_workspace},
    {"ai_provider", &PrefsView::ai_provider},
    {"ai_provider_consent", &PrefsView::ai_provider_consent},
    {"ai_provider_model", &PrefsView::ai_provider_model},
    {"custom_theme", &PrefsView::custom_theme},
    {"daily_date_format", &PrefsView::daily_date_format},
    {"daily_folder", &PrefsView::daily_folder},
    {"daily_template", &PrefsView::daily_template},
    {"date_format", &PrefsView::date_format},
    {"editor_content_width", &PrefsView::editor_content_width},
    {"editor_default_view_mode", &PrefsView::editor_default_view_mode},
    {"editor_font_family", &PrefsView::editor_font_family},
    {"editor_line_spacing", &PrefsView::editor_line_spacing},
    {"editor_text_size", &PrefsView::editor_text_size},
    {"icon", &PrefsView::icon},
    {"label", &PrefsView::label},
    {"new_note_location", &PrefsView::new_note_location},
    {"new_note_location_folder", &PrefsView::new_note_location_folder},
    {"right_panel_active_tab", &PrefsView::right_panel_active_tab},
    {"startup_open", &PrefsView::startup_open},
    {"startup_open_note", &PrefsView::startup_open_note},
    {"time_format", &PrefsView::time_format},
    {"timezone", &PrefsView::timezone},
};

// List fields, left empty when their key is missing.
const std::vector<Key<std::vector<std::string>>> kLists = {
    {"ai_excluded_folders", &PrefsView::ai_excluded_folders},
    {"archived_folders", &PrefsView::archived_folders},
    {"bar_items_order", &PrefsView::bar_items_order},
    {"cli_excluded_folders", &PrefsView::cli_excluded_folders},
    {"deliberate_folders", &PrefsView::deliberate_folders},
    {"editor_slash_hidden", &PrefsView::editor_slash_hidden},
    {"editor_slash_order", &PrefsView::editor_slash_order},
    {"editor_toolbar_hidden", &PrefsView::editor_toolbar_hidden},
    {"editor_toolbar_order", &PrefsView::editor_toolbar_order},
    {"favorites", &PrefsView::favorites},
    {"hidden_bar_items", &PrefsView::hidden_bar_items},
    {"right_panel_hidden_tabs", &PrefsView::right_panel_hidden_tabs},
    {"right_panel_tab_order", &PrefsView::right_panel_tab_order},
    {"spell_languages", &PrefsView::spell_languages},
    {"view_order", &PrefsView::view_order},
};

// Plain bool fields with a fixed default. The absent column is what expect_default checks, and
// every_key_document writes its opposite.
struct Flag {
  std::string key;
  bool PrefsView::*field;
  bool absent;  // the value of an absent key
};
const std::vector<Flag> kFlags = {
    {"ai_enabled", &PrefsView::ai_enabled, false},
    {"attachment_compression_enabled", &PrefsView::attachment_compression_enabled, true},
    {"attachment_ocr_enabled", &PrefsView::attachment_ocr_enabled, true},
    {"auto_tag_enabled", &PrefsView::auto_tag_enabled, false},
    {"cli_enabled", &PrefsView::cli_enabled, false},
    {"developer_mode", &PrefsView::developer_mode, false},
    {"folder_notes_enabled", &PrefsView::folder_notes_enabled, false},
    {"reminders_enabled", &PrefsView::reminders_enabled, true},
    {"ribbon_visible", &PrefsView::ribbon_visible, true},
    {"show_note_timestamps", &PrefsView::show_note_timestamps, true},
    {"show_task_marker", &PrefsView::show_task_marker, true},
    {"transcription_enabled", &PrefsView::transcription_enabled, true},
};

// Optional flags, left nullopt when their key is missing.
const std::vector<Key<std::optional<bool>>> kOptionalFlags = {
    {"archive_disabled", &PrefsView::archive_disabled},
    {"cli_rate_limit_disabled", &PrefsView::cli_rate_limit_disabled},
    {"editor_focus_dim_inactive", &PrefsView::editor_focus_dim_inactive},
    {"editor_focus_typewriter", &PrefsView::editor_focus_typewriter},
    {"editor_line_numbers", &PrefsView::editor_line_numbers},
    {"editor_vim_mode", &PrefsView::editor_vim_mode},
    {"spell_enabled", &PrefsView::spell_enabled},
};

// String-to-string maps, left empty when their key is missing.
const std::vector<Key<StringMap>> kTextMaps = {
    {"device_names", &PrefsView::device_names},
    {"folder_icons", &PrefsView::folder_icons},
    {"item_colors", &PrefsView::item_colors},
    {"periodic_notes", &PrefsView::periodic_notes},
};

// String-to-list maps, left empty when their key is missing.
const std::vector<Key<StringListMap>> kListMaps = {
    {"item_order", &PrefsView::item_order},
    {"keymap", &PrefsView::keymap},
};

// Every key set to a value that differs from its absent value and names the
// key, so that a key read into the wrong field shows.
std::string every_key_document() {
  PrefsJson doc;
  // Each text holds its own key name, so a value landing in the wrong field shows as a mismatch.
  for (const auto& k : kTexts) doc.text(k.key, k.key);
  // Two items, the key name and "x", so a list cut to one item or read into another field fails
  // the check.
  for (const auto& k : kLists) doc.list(k.key, {k.key, "x"});
  for (const Flag& f : kFlags) doc.flag(f.key, !f.absent);
  for (std::size_t i = 0; i < kOptionalFlags.size(); ++i) {
    // Alternates true and false by table position, so neighbouring optional flags never hold the
    // same value.
    doc.flag(kOptionalFlags[i].key, i % 2 == 0);
  }
  // A one-entry map keyed and valued by the field's own name.
  for (const auto& k : kTextMaps) doc.raw(k.key, json_object({{k.key, json_quoted(k.key)}}));
  for (const auto& k : kListMaps) doc.raw(k.key, json_object({{k.key, json_list({k.key})}}));
  // The numeric keys sit at their limits where a limit is checked: 4294967295 for a 32-bit field
  // and 18446744073709551615 for last_backup_at. The layout widths differ from each other, so
  // swapped members would show.
  doc.text("ai_provider_key", "sk-secret")
      .number("auto_lock_seconds", 4294967295)
      .number("chat_history_budget", 7)
      .number("last_backup_at", 18446744073709551615u)
      .number("reminder_horizon_days", 30)
      .raw("field_clocks", R"({"a":1,"b":2})")
      .raw("editor_layout",
           R"({"left_collapsed":true,"left_width":200,"right_collapsed":false,"right_width":300})")
      .text("theme", "amoled")
      .list("ribbon_items", {})
      .raw("color_groups", ulno_test::json_array({ulno_test::color_group_json(1)}))
      .raw("paired_extensions",
           R"([{"extension_id":"e","paired_at":5,"revoked":true,"token_value":"tok"}])")
      .raw("saved_views",
           ulno_test::json_array({ulno_test::saved_view_json(1), ulno_test::saved_view_json(2)}))
      .flag("screen_capture_protection", false);
  return doc.str();
}

TEST(PrefsDecode, EveryKeyOfTheRecord) {
  const auto v = decode(every_key_document());
  ASSERT_TRUE(v.has_value());
  // The .* operator reaches the member through the table's pointer, and the key name goes into the
  // failure message.
  for (const auto& k : kTexts) EXPECT_EQ((*v).*k.field, k.key) << k.key;
  for (const auto& k : kLists) {
    EXPECT_EQ((*v).*k.field, (std::vector<std::string>{k.key, "x"})) << k.key;
  }
  for (const Flag& f : kFlags) EXPECT_EQ((*v).*f.field, !f.absent) << f.key;
  for (std::size_t i = 0; i < kOptionalFlags.size(); ++i) {
    EXPECT_EQ((*v).*kOptionalFlags[i].field, i % 2 == 0) << kOptionalFlags[i].key;
  }
  for (const auto& k : kTextMaps) EXPECT_EQ((*v).*k.field, (StringMap{{k.key, k.key}})) << k.key;
  for (const auto& k : kListMaps) {
    EXPECT_EQ((*v).*k.field, (StringListMap{{k.key, {k.key}}})) << k.key;
  }
  ASSERT_TRUE(v->ai_provider_key.has_value());
  // The provider key decodes to bytes and is compared as text.
  EXPECT_EQ(as_text(*v->ai_provider_key), "sk-secret");
  EXPECT_EQ(v->auto_lock_seconds, 4294967295u);
  EXPECT_EQ(v->chat_history_budget, 7u);
  EXPECT_EQ(v->last_backup_at, 18446744073709551615u);
  EXPECT_EQ(v->reminder_horizon_days, 30u);
  EXPECT_EQ(v->field_clocks, (U64Map{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(v->editor_layout, (EditorLayout{true, 200, false, 300}));
  EXPECT_EQ(v->theme, Theme::Amoled);
  EXPECT_EQ(v->ribbon_items, std::vector<std::string>{});
  ASSERT_EQ(v->color_groups.size(), 1u);
  EXPECT_EQ(v->color_groups[0].id, "group-1");
  ASSERT_EQ(v->paired_extensions.size(), 1u);
  EXPECT_EQ(as_text(v->paired_extensions[0].token_value), "tok");
  EXPECT_EQ(v->paired_extensions[0].paired_at, 5u);
  ASSERT_EQ(v->saved_views.size(), 2u);
  EXPECT_EQ(v->saved_views[1].name, "View 2");
  // The document writes false, the opposite of the true that expect_default requires.
  EXPECT_FALSE(v->screen_capture_protection);
}

// The default record, as PrefsView{} and as decoded from the smallest document.
void expect_default(const PrefsView& v) {
  // Spells out the empty record: nullopt for optional values, empty containers, table defaults for
  // plain flags, and screen-capture protection on.
  for (const auto& k : kTexts) EXPECT_EQ(v.*k.field, std::nullopt) << k.key;
  for (const auto& k : kLists) EXPECT_TRUE((v.*k.field).empty()) << k.key;
  for (const Flag& f : kFlags) EXPECT_EQ(v.*f.field, f.absent) << f.key;
  for (const auto& k : kOptionalFlags) EXPECT_EQ(v.*k.field, std::nullopt) << k.key;
  for (const auto& k : kTextMaps) EXPECT_TRUE((v.*k.field).empty()) << k.key;
  for (const auto& k : kListMaps) EXPECT_TRUE((v.*k.field).empty()) << k.key;
  EXPECT_FALSE(v.ai_provider_key.has_value());
  EXPECT_EQ(v.auto_lock_seconds, std::nullopt);
  EXPECT_EQ(v.chat_history_budget, std::nullopt);
  EXPECT_EQ(v.last_backup_at, std::nullopt);
  EXPECT_EQ(v.reminder_horizon_days, std::nullopt);
  EXPECT_TRUE(v.field_clocks.empty());
  EXPECT_EQ(v.editor_layout, std::nullopt);
  EXPECT_EQ(v.theme, std::nullopt);
  EXPECT_EQ(v.ribbon_items, std::nullopt);
  EXPECT_TRUE(v.color_groups.empty());
  EXPECT_TRUE(v.paired_extensions.empty());
  EXPECT_TRUE(v.saved_views.empty());
  EXPECT_TRUE(v.screen_capture_protection);
}

// Checking both the default-constructed record and the decoded minimal document ties the decoder's
// defaults for missing keys to the struct's own.
TEST(PrefsDecode, DefaultRecord) {
  {
    SCOPED_TRACE("PrefsView{}");
    expect_default(PrefsView{});
  }
  {
    SCOPED_TRACE("decoded");
    const auto v = decode(ulno_test::kMinimalPrefsJson);
    ASSERT_TRUE(v.has_value());
    expect_default(*v);
  }
}

struct Case {
  std::string name;
  std::string json;
  std::function<void(const PrefsView&)> check;  // empty: the decode fails
};

TEST(PrefsDecode, WhereKeysAreFound) {
  using Folders = std::vector<std::string>;
  // The rows trace the lookup order. Leading keys are tried once each, in table order, right after
  // the brace; active_workspace is tried before ai_provider, finds ai_provider there, and is not
  // retried. Field keys are sought at depth 0 from a cursor that moves past each one found, so
  // cli_enabled hides deliberate_folders and deliberate_folders hides saved_views. Tail keys and
  // the screen-capture key are found at any depth, the first occurrence winning.
  const std::vector<Case> cases = {
      {"screen capture false is the only member", R"({"screen_capture_protection":false})",
       [](const PrefsView& v) { EXPECT_FALSE(v.screen_capture_protection); }},
      {"screen capture false, then a tail key",
       R"({"screen_capture_protection":false,"theme":"dark"})",
       [](const PrefsView& v) {
         EXPECT_FALSE(v.screen_capture_protection);
         EXPECT_EQ(v.theme, Theme::Dark);
       }},
      {"leading keys only at the start",
       R"({"a":1,"ai_enabled":true,"screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_FALSE(v.ai_enabled); }},
      {"white space after the brace hides the leading keys",
       R"({ "ai_enabled":true,"screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_FALSE(v.ai_enabled); }},
      {"leading keys are tried once, in order",
       R"({"ai_provider":"p","active_workspace":"w","screen_capture_protection":true})",
       [](const PrefsView& v) {
         EXPECT_EQ(v.ai_provider, "p");
         EXPECT_EQ(v.active_workspace, std::nullopt);
       }},
      {"a field key that an earlier key in the table follows is absent",
       R"({"deliberate_folders":["A"],"cli_enabled":true,"screen_capture_protection":true})",
       [](const PrefsView& v) {
         EXPECT_TRUE(v.cli_enabled);
         EXPECT_EQ(v.deliberate_folders, Folders{});
       }},
      {"saved views first: the folders after them are read, the views passed over",
       std::string(R"({"saved_views":[)")
           .append(ulno_test::saved_view_json(1))
           .append(R"(],"deliberate_folders":["A"],"screen_capture_protection":true})"),
       [](const PrefsView& v) {
         EXPECT_EQ(v.deliberate_folders, Folders{"A"});
         // The decode still succeeds: the saved views before the cursor are simply never read.
         EXPECT_TRUE(v.saved_views.empty());
       }},
      {"a nested field key is never taken",
       R"({"a":{"deliberate_folders":["Nested"]},"deliberate_folders":["Real"],)"
       R"("screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_EQ(v.deliberate_folders, Folders{"Real"}); }},
      {"a nested field key alone is absent",
       R"({"a":{"deliberate_folders":["Nested"]},"screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_EQ(v.deliberate_folders, Folders{}); }},
      {"a nested tail key before the real one is taken",
       R"({"screen_capture_protection":true,"a":{"theme":"light"},"theme":"dark"})",
       [](const PrefsView& v) { EXPECT_EQ(v.theme, Theme::Light); }},
      {"a nested screen-capture key is taken",
       R"({"a":{"screen_capture_protection":false,"b":1},"screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_FALSE(v.screen_capture_protection); }},
      {"unknown values of every kind are skipped",
       R"({"aaa":{"x":[1,{"y":"}]\""}],"z":null},"deliberate_folders":["A"],)"
       R"("screen_capture_protection":true,"zzz":[[]]})",
       [](const PrefsView& v) { EXPECT_EQ(v.deliberate_folders, Folders{"A"}); }},
      {"duplicate field key: the first after the cursor",
       R"({"cli_enabled":true,"cli_enabled":false,"screen_capture_protection":true})",
       [](const PrefsView& v) { EXPECT_TRUE(v.cli_enabled); }},
      {"duplicate tail key: the first in the tail",
       R"({"screen_capture_protection":true,"theme":"dark","theme":"light"})",
       [](const PrefsView& v) { EXPECT_EQ(v.theme, Theme::Dark); }},
      {"duplicate map key: the last",
       R"({"device_names":{"a":"1","b":"2","a":"3"},"screen_capture_protection":true})",
       [](const PrefsView& v) {
         // Within one map a later duplicate replaces the earlier value, unlike duplicate keys of
         // the record itself.
         EXPECT_EQ(v.device_names, (StringMap{{"a", "3"}, {"b", "2"}}));
       }},
      {"malformed tail flags and texts are absent",
       R"({"screen_capture_protection":true,"show_task_marker":1,"spell_enabled":"yes",)"
       R"("startup_open":"\q","theme":"Dark","time_format":7})",
       [](const PrefsView& v) {
         // A malformed tail flag keeps its table default of true. Malformed tail texts, optional
         // flags and the theme read as absent, whereas a malformed leading or field value fails
         // the decode.
         EXPECT_TRUE(v.show_task_marker);
         EXPECT_EQ(v.spell_enabled, std::nullopt);
         EXPECT_EQ(v.startup_open, std::nullopt);
         EXPECT_EQ(v.theme, std::nullopt);
         EXPECT_EQ(v.time_format, std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = decode(c.json);
    // ASSERT ends the case before check dereferences a failed result.
    ASSERT_TRUE(v.has_value());
    c.check(*v);
  }
}

TEST(PrefsDecode, Failures) {
  // Every row fails with the Json error. The document must be exactly one object with nothing
  // before or after it. It must hold the screen-capture key as an exact true or false, directly
  // followed by a comma or the closing brace. A field key present after the screen-capture key
  // also fails it. Malformed values under leading or field keys fail, and so do malformed tail
  // lists, unlike the tail flags and texts above.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"one brace", "{"},
      {"no members", "{}"},
      {"not an object", R"(["screen_capture_protection":true])"},
      {"white space before the object", R"( {"screen_capture_protection":true})"},
      {"line feed after the object", "{\"screen_capture_protection\":true}\n"},
      {"screen capture missing", R"({"deliberate_folders":["A"]})"},
      {"screen capture before a field key that is present",
       R"({"screen_capture_protection":true,"auto_tag_enabled":true,"zz":1})"},
      {"screen capture false then a space", R"({"screen_capture_protection":false })"},
      {"screen capture true then letters", R"({"screen_capture_protection":truex})"},
      {"screen capture as a string", R"({"screen_capture_protection":"true"})"},
      {"screen capture as a number", R"({"screen_capture_protection":1})"},
      {"a leading key as the only member", R"({"active_workspace":"w"})"},
      {"a leading key followed by a space",
       R"({"active_workspace":"w" ,"screen_capture_protection":true})"},
      {"a leading text as a number", R"({"active_workspace":1,"screen_capture_protection":true})"},
      {"a leading flag misspelt", R"({"ai_enabled":yes,"screen_capture_protection":true})"},
      {"a leading secret with a bad escape",
       R"({"ai_provider_key":"s\k","screen_capture_protection":true})"},
      {"a leading number too large",
       R"({"auto_lock_seconds":4294967296,"screen_capture_protection":true})"},
      {"a field flag followed by a space",
       R"({"auto_tag_enabled":true ,"screen_capture_protection":true})"},
      {"a field number too large",
       R"({"chat_history_budget":4294967296,"screen_capture_protection":true})"},
      {"a field list with a trailing comma",
       R"({"deliberate_folders":["A",],"screen_capture_protection":true})"},
      {"a map with a number value", R"({"device_names":{"a":1},"screen_capture_protection":true})"},
      {"a layout in another order",
       R"({"editor_layout":{"left_width":1,"left_collapsed":true,"right_collapsed":false,)"
       R"("right_width":0},"screen_capture_protection":true})"},
      {"a clock as text", R"({"field_clocks":{"a":"1"},"screen_capture_protection":true})"},
      {"an optional list that is not a list",
       R"({"ribbon_items":null,"screen_capture_protection":true})"},
      {"colour groups with a bad element",
       R"({"color_groups":[{"id":"g"}],"screen_capture_protection":true})"},
      {"paired extension with a null time",
       R"({"paired_extensions":[{"extension_id":"e","paired_at":null,"revoked":false,)"
       R"("token_value":"t"}],"screen_capture_protection":true})"},
      {"saved views not an array", R"({"saved_views":{},"screen_capture_protection":true})"},
      {"view order with a space", R"({"screen_capture_protection":true,"view_order":["a", "b"]})"},
      {"spell languages not a list",
       R"({"screen_capture_protection":true,"spell_languages":"en"})"},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    const auto v = decode(json);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), SingletonBlobError::Json);
  }
}

TEST(PrefsDecode, SealedBlobsOfBothGenerations) {
  // A fresh random key and a 16-byte account hash come from the OS on each run.
  const ulno::base::Key32 key = ulno_test::ByteSource::os().key();
  const AccountHash account = ulno_test::ByteSource::os().array<16>();
  const std::string json = every_key_document();
  // The same every-key document is sealed once per generation.
  for (const auto generation : {aad::Generation::V0_1, aad::Generation::V0_2}) {
    // The trace labels V0_1 as ULP1 and V0_2 as ULP5.
    SCOPED_TRACE(generation == aad::Generation::V0_2 ? "ULP5" : "ULP1");
    const auto blob = ulno_test::seal_singleton_blob(
        {.kind = ulno_test::SingletonKind::Prefs, .generation = generation}, key.span(), account,
        as_bytes(json));
    // Opened with the same key and account that sealed the blob.
    const auto v = decode_prefs_blob(key.span(), account, blob);
    ASSERT_TRUE(v.has_value());
    // Two spot checks only; the field-by-field comparison is done on the plain JSON above.
    EXPECT_EQ(v->deliberate_folders, (std::vector<std::string>{"deliberate_folders", "x"}));
    EXPECT_EQ(v->theme, Theme::Amoled);
    const auto other = ulno_test::ByteSource::os().key();
    // Opening with a second random key fails at the envelope, reported as EnvelopeOpen rather than
    // as a JSON error.
    EXPECT_EQ(decode_prefs_blob(other.span(), account, blob).error(),
              SingletonBlobError::EnvelopeOpen);
  }
}

}  // namespace protocol_prefs_test
}  // namespace ulno_protocol::prefs
