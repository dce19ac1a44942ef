// The canonical preferences JSON writer of prefs_json.hpp.
#include "support/prefs_json.hpp"

#include <cstdio>

namespace ulno_test {

std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The unsigned view keeps bytes of 0x80 and above from turning negative where char is signed,
    // which would wrongly make them pass the below-0x20 test.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Quotes every item, so the items are plain text rather than JSON; an empty vector gives "[]".
std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += json_quoted(items[i]);
  }
  out.push_back(']');
  return out;
}

// Keys are quoted and values pasted verbatim; nothing is sorted or de-duplicated here, so
// canonical order is up to the caller.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += json_quoted(members[i].first);
    out.push_back(':');
    out += members[i].second;
  }
  out.push_back('}');
  return out;
}

// The required member is there from the start; erase can still remove it to build a document that
// lacks it.
PrefsJson::PrefsJson() {
  flag("screen_capture_protection", true);
}

PrefsJson& PrefsJson::raw(std::string_view key, std::string value) {
  // insert_or_assign means a later call for the same key replaces the earlier value, including the
  // constructor's default.
  members_.insert_or_assign(std::string(key), std::move(value));
  return *this;
}
PrefsJson& PrefsJson::text(std::string_view key, std::string_view value) {
  return raw(key, json_quoted(value));
}
PrefsJson& PrefsJson::flag(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}
PrefsJson& PrefsJson::number(std::string_view key, std::uint64_t value) {
  return raw(key, std::to_string(value));
}
PrefsJson& PrefsJson::list(std::string_view key, const std::vector<std::string>& items) {
  return raw(key, json_list(items));
}
PrefsJson& PrefsJson::erase(std::string_view key) {
  // The transparent std::less<> comparator lets find take the string_view without building a
  // string; erasing an absent key changes nothing.
  if (const auto it = members_.find(key); it != members_.end()) members_.erase(it);
  return *this;
}

std::string PrefsJson::str() const {
  // std::map walks its keys in ascending std::string order, which compares bytes as unsigned char;
  // this gives the canonical member order that json_object then writes as it stands.
  std::vector<std::pair<std::string, std::string>> members(members_.begin(), members_.end());
  return json_object(members);
}

// A JSON array of already written values. Built with append: GCC 12 warns
// falsely (-Wrestrict) on `"literal" + std::string` chains once inlined.
std::string json_array(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(values[i]);
  }
  out.push_back(']');
  return out;
}

// Members are listed in ascending key order by hand ("children" before "kind", "columns" before
// "view_type") so the output is canonical like PrefsJson::str(); n = 3 gives id "view-3", name
// "View 3", tag "tag-3" and path "Projects/3".
std::string saved_view_json(std::size_t n) {
  const std::string id = std::to_string(n);
  const std::string filter = json_object(
      {{"children",
        json_array({json_object({{"kind", json_quoted("hasTag")},
                                 {"tag", json_quoted(std::string("tag-").append(id))}}),
                    json_object({{"kind", json_quoted("inFolder")},
                                 {"path", json_quoted(std::string("Projects/").append(id))}})})},
       {"kind", json_quoted("and")}});
  return json_object(
      {{"columns", json_list({"title", "updated"})},
       {"filters", filter},
       {"id", json_quoted(std::string("view-").append(id))},
       {"name", json_quoted(std::string("View ").append(id))},
       {"sort", json_object({{"direction", json_quoted("desc")}, {"key", json_quoted("updated")}})},
       {"view_type", json_quoted("table")}});
}

// Members are likewise already in key order; "enabled" is the raw literal true, not a quoted
// string.
std::string color_group_json(std::size_t n) {
  const std::string id = std::to_string(n);
  return json_object(
      {{"color", json_quoted("#a0b0c0")},
       {"enabled", "true"},
       {"filter", json_object({{"kind", json_quoted("hasTag")},
                               {"tag", json_quoted(std::string("tag-").append(id))}})},
       {"id", json_quoted(std::string("group-").append(id))},
       {"name", json_quoted(std::string("Group ").append(id))}});
}

std::string large_prefs_json(std::size_t views, std::size_t groups, std::size_t folders) {
  // Pads to at least four digits: i = 7 gives "Projects/0007", and i = 12345 gives
  // "Projects/12345" at full width.
  const auto numbered = [](std::string_view prefix, std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04zu", i);
    return std::string(prefix).append(buf);
  };
  std::vector<std::string> view_list, group_list;
  for (std::size_t i = 0; i < views; ++i) view_list.push_back(saved_view_json(i));
  for (std::size_t i = 0; i < groups; ++i) group_list.push_back(color_group_json(i));
  std::vector<std::string> folder_list;
  for (std::size_t i = 0; i < folders; ++i) folder_list.push_back(numbered("Projects/", i));

  // PrefsJson sorts members itself, so the order of these calls does not affect the output;
  // "screen_capture_protection" comes from the constructor and sorts in among them.
  PrefsJson doc;
  doc.text("active_workspace", "main")
      .flag("ai_enabled", true)
      .list("ai_excluded_folders", {"Private"})
      .text("ai_provider", "local")
      .text("ai_provider_consent", "2024-01-01")
      .text("ai_provider_key", "sk-0123456789")
      .text("ai_provider_model", "small")
      .flag("archive_disabled", false)
      .list("archived_folders", {"Old"})
      .flag("attachment_compression_enabled", true)
      .flag("attachment_ocr_enabled", false)
      .number("auto_lock_seconds", 300)
      .flag("auto_tag_enabled", true)
      .list("bar_items_order", {"search", "new"})
      .number("chat_history_budget", 4096)
      .flag("cli_enabled", true)
      .list("cli_excluded_folders", {"Private"})
      .flag("cli_rate_limit_disabled", false)
      .raw("color_groups", json_array(group_list))
      .text("custom_theme", "paper")
      .text("daily_date_format", "YYYY-MM-DD")
      .text("daily_folder", "Daily")
      .text("daily_template", "Templates/Daily")
      .text("date_format", "DD.MM.YYYY")
      .list("deliberate_folders", folder_list)
      .flag("developer_mode", false)
      .raw("device_names", json_object({{"d1", json_quoted("Laptop")}}))
      .text("editor_content_width", "wide")
      .text("editor_default_view_mode", "live")
      .flag("editor_focus_dim_inactive", true)
      .flag("editor_focus_typewriter", false)
      .text("editor_font_family", "serif")
      .raw("editor_layout",
           R"({"left_collapsed":false,"left_width":240,"right_collapsed":true,"right_width":320})")
      .flag("editor_line_numbers", true)
      .text("editor_line_spacing", "1.5")
      .list("editor_slash_hidden", {"table"})
      .list("editor_slash_order", {"heading", "list"})
      .text("editor_text_size", "medium")
      .list("editor_toolbar_hidden", {"code"})
      .list("editor_toolbar_order", {"bold", "italic"})
      .flag("editor_vim_mode", false)
      .list("favorites", {"note-1", "note-2"})
      .raw("field_clocks", json_object({{"theme", "1700000000000"}}))
      .raw("folder_icons", json_object({{"Daily", json_quoted("sun")}}))
      .flag("folder_notes_enabled", true)
      .list("hidden_bar_items", {"graph"})
      .text("icon", "notebook")
      .raw("item_colors", json_object({{"note-1", json_quoted("#ff0000")}}))
      .raw("item_order", json_object({{"Projects", json_list({"b", "a"})}}))
      .raw("keymap", json_object({{"save", json_list({"Mod-s"})}}))
      .text("label", "Personal")
      .number("last_backup_at", 1700000000000)
      .text("new_note_location", "folder")
      .text("new_note_location_folder", "Inbox")
      .raw("paired_extensions", R"([{"extension_id":"ext.web","paired_at":1700000000,)"
                                R"("revoked":false,"token_value":"t0k3n"}])")
      .raw("periodic_notes", json_object({{"weekly", json_quoted("Weekly")}}))
      .number("reminder_horizon_days", 14)
      .flag("reminders_enabled", true)
      .list("ribbon_items", {"daily"})
      .flag("ribbon_visible", true)
      .text("right_panel_active_tab", "outline")
      .list("right_panel_hidden_tabs", {"backlinks"})
      .list("right_panel_tab_order", {"outline", "tags"})
      .raw("saved_views", json_array(view_list))
      .flag("show_note_timestamps", false)
      .flag("show_task_marker", true)
      .flag("spell_enabled", true)
      .list("spell_languages", {"en", "de"})
      .text("startup_open", "last")
      .text("startup_open_note", "note-1")
      .text("theme", "dark")
      .text("time_format", "HH:mm")
      .text("timezone", "Europe/Berlin")
      .flag("transcription_enabled", false)
      .list("view_order", {"view-0"});
  return doc.str();
}

}  // namespace ulno_test
