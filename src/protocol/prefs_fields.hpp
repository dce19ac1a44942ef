// The key scanners of the canonical preferences JSON: each finds one key's
// marker (`"key":`) and reads the value that starts right after it.
//
// Field scanners search forward from a cursor in a region (the preferences
// body after its leading keys) with find_top_level_marker, so they see only
// keys of the top-level object that stand at or after the cursor. They
// return the key's absent value when the marker is not found (cursor
// unchanged), the value when it is (cursor moved), or SingletonBlobError::Json
// when the value is malformed (cursor unchanged). No white space is allowed:
//
//   scanner                      value                           cursor after
//   bool field                   "true" | "false", then ","      at the ","
//   uint / uint64 field          1*DIGIT, then ","               at the ","
//   string field                 string (anything may follow)    after the quote
//   array field(_opt)            string-array                    after "]"
//   string map field             "{}" | "{" string ":" string *("," ...) "}"
//   u64 map field                the same with 1*DIGIT values (64-bit)
//   string array map field       the same with string-array values
//   editor layout                {"left_collapsed":B,"left_width":N,
//                                 "right_collapsed":B,"right_width":N}
//   saved views / colour groups / paired extensions: their list readers
//
// In the maps a key given twice keeps its later value. Example: from cursor
// 0 in `"a":{"x":1},"x":true,"y":2`, the bool field of "x" gives true and
// leaves the cursor at 20, the "," after "true".
//
// Marker scanners look in a whole region for the first occurrence of the
// marker by a plain byte search (any depth, inside strings too) and read the
// value right after it; they have no cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/color_group.hpp"
#include "protocol/paired_extension.hpp"
#include "protocol/prefs_scanners.hpp"
#include "protocol/saved_view.hpp"

namespace ulno_protocol::prefs {

using color_group::ColorGroup;
using paired_extension::PairedExtension;
using saved_view::SavedView;

// Maps iterate in ascending byte order of their keys.
using StringMap = std::map<std::string, std::string, std::less<>>;
using U64Map = std::map<std::string, std::uint64_t, std::less<>>;
using StringListMap = std::map<std::string, std::vector<std::string>, std::less<>>;

struct EditorLayout {
  bool left_collapsed = false;
  std::uint32_t left_width = 0;
  bool right_collapsed = false;
  std::uint32_t right_width = 0;
  bool operator==(const EditorLayout&) const = default;
};

enum class Theme : std::uint8_t { Light, Dark, Amoled };

template <class T>
using ScanResult = std::expected<T, SingletonBlobError>;

// ---- field scanners (a cursor at or past the end finds nothing) -------------

ScanResult<std::optional<bool>> parse_optional_bool_field(Bytes region, std::size_t& cursor,
                                                          std::string_view marker);
// `"chat_history_budget":` only; the value is at most 2^32 - 1.
ScanResult<std::optional<std::uint32_t>> parse_optional_uint_field(Bytes region,
                                                                   std::size_t& cursor);
ScanResult<std::optional<std::uint64_t>> parse_optional_uint64_field(Bytes region,
                                                                     std::size_t& cursor,
                                                                     std::string_view marker);
ScanResult<std::optional<std::string>> parse_optional_string_field(Bytes region,
                                                                   std::size_t& cursor,
                                                                   std::string_view marker);
// Absent: an empty list.
ScanResult<std::vector<std::string>> parse_optional_array_field(Bytes region, std::size_t& cursor,
                                                                std::string_view marker);
// `"ribbon_items":` only; absent is nullopt, unlike an empty list.
ScanResult<std::optional<std::vector<std::string>>> parse_optional_array_field_opt(
    Bytes region, std::size_t& cursor);
ScanResult<StringMap> parse_optional_string_map_field(Bytes region, std::size_t& cursor,
                                                      std::string_view marker);
// `"field_clocks":` only.
ScanResult<U64Map> parse_optional_u64_map_field(Bytes region, std::size_t& cursor);
ScanResult<StringListMap> parse_optional_string_array_map_field(Bytes region, std::size_t& cursor,
                                                                std::string_view marker);
// `"editor_layout":` only; the members in exactly the order shown above.
ScanResult<std::optional<EditorLayout>> parse_optional_editor_layout(Bytes region,
                                                                     std::size_t& cursor);
// `"saved_views":`, `"color_groups":`, `"paired_extensions":`. The list reader
// gets the bytes from the value to the end of the region; any failure of it
// is SingletonBlobError::Json.
ScanResult<std::vector<SavedView>> parse_optional_saved_views_field(Bytes region,
                                                                    std::size_t& cursor);
ScanResult<std::vector<ColorGroup>> parse_optional_color_groups_field(Bytes region,
                                                                      std::size_t& cursor);
ScanResult<std::vector<PairedExtension>> parse_optional_paired_extensions_field(
    Bytes region, std::size_t& cursor);

// ---- marker scanners ----------------------------------------------------------

// "true" or "false" right after the marker, whatever follows; else nullopt.
std::optional<bool> parse_optional_bool_marker(Bytes region, std::string_view marker);
// A string right after the marker; a missing marker or malformed string is nullopt.
std::optional<std::string> parse_optional_string_marker(Bytes region, std::string_view marker);
// A string array right after the marker: a missing marker is an empty list,
// anything but a string array there is SingletonBlobError::Json.
ScanResult<std::vector<std::string>> parse_optional_array_marker(Bytes region,
                                                                 std::string_view marker);
// `"theme":` and exactly "light", "dark" or "amoled"; anything else is nullopt.
std::optional<Theme> parse_optional_theme(Bytes region);

}  // namespace ulno_protocol::prefs
