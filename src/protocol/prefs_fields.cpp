// The key scanners of the canonical preferences JSON: field scanners that
// search from a cursor at depth 0, marker scanners that search a whole region.
#include "protocol/prefs_fields.hpp"

#include <utility>

namespace ulno_protocol::prefs {
namespace {

// The markers of keys whose scanners take no marker argument; as everywhere in this file, a marker
// is the quoted key followed by a colon, so the value starts right after it.
constexpr std::string_view kChatHistoryBudget = "chat_history_budget"_marker;
constexpr std::string_view kRibbonItems = "ribbon_items"_marker;
constexpr std::string_view kFieldClocks = "field_clocks"_marker;
constexpr std::string_view kEditorLayout = "editor_layout"_marker;
constexpr std::string_view kSavedViews = "saved_views"_marker;
constexpr std::string_view kColorGroups = "color_groups"_marker;
constexpr std::string_view kPairedExtensions = "paired_extensions"_marker;
constexpr std::string_view kTheme = "theme"_marker;

// The single failure value for a malformed value; it converts to every ScanResult the scanners
// return.
const std::unexpected<SingletonBlobError> kJsonError{SingletonBlobError::Json};

// The index in `region` at which the value of `marker` starts, when the
// marker stands at depth 0 at or after `cursor`.
std::optional<std::size_t> value_start(Bytes region, std::size_t cursor, std::string_view marker) {
  // The offset found is relative to `cursor`, so the value start adds both. Example: cursor 12,
  // `"x":` found 3 bytes further on, marker size 4, gives 12 + 3 + 4 = 19.
  const auto at = find_top_level_marker(region, cursor, marker);
  if (!at) return std::nullopt;
  return cursor + *at + marker.size();
}

// The index just after the first occurrence of `marker` in `region`.
std::optional<std::size_t> after_marker(Bytes region, std::string_view marker) {
  // A plain byte search from the start of the region, at any depth and inside strings too; the
  // offset is already absolute.
  const auto at = find_subslice(region, marker);
  if (!at) return std::nullopt;
  return *at + marker.size();
}

// The bounds test comes first, so an index at or past the end is simply false.
bool byte_at(Bytes in, std::size_t i, char c) noexcept {
  return i < in.size() && in[i] == static_cast<std::uint8_t>(c);
}

// True, and `i` moved past it, when `word` stands at `i`.
bool eat(Bytes in, std::size_t& i, std::string_view word) noexcept {
  // Testing `i > in.size()` first keeps `in.size() - i` from wrapping, and comparing against the
  // remaining length avoids computing `i + word.size()`. On a mismatch `i` is left unchanged.
  if (i > in.size() || word.size() > in.size() - i) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (in[i + k] != static_cast<std::uint8_t>(word[k])) return false;
  }
  i += word.size();
  return true;
}

// A value read by `read` at the value start of `marker`, followed by ",";
// the cursor moves to that ",".
template <class T, class Read>
ScanResult<std::optional<T>> read_before_comma(Bytes region, std::size_t& cursor,
                                               std::string_view marker, Read read) {
  // A missing marker is "absent": nullopt with the cursor untouched.
  const auto v = value_start(region, cursor, marker);
  if (!v) return std::nullopt;
  const auto got = read(region.subspan(*v));
  // The value must be followed by ","; a value followed by "}" or any other byte is a Json error
  // and the cursor does not move.
  if (!got || !byte_at(region, *v + got->consumed, ',')) return kJsonError;
  // The cursor stops on the comma itself, not past it; the next marker search starts there.
  cursor = *v + got->consumed;
  return got->value;
}

// A value read by `read` at the value start of `marker`; the cursor moves
// just past it.
template <class T, class Read>
ScanResult<std::optional<T>> read_value(Bytes region, std::size_t& cursor, std::string_view marker,
                                        Read read) {
  // Unlike read_before_comma, nothing is required after the value; the cursor ends just past its
  // last byte.
  const auto v = value_start(region, cursor, marker);
  if (!v) return std::nullopt;
  auto got = read(region.subspan(*v));
  if (!got) return kJsonError;
  cursor = *v + got->consumed;
  return std::optional<T>(std::move(got->value));
}

// An object without white space whose values `read_entry` reads:
//   "{}" | "{" string ":" value *("," string ":" value) "}"
template <class Map, class ReadEntry>
std::optional<Scanned<Map>> read_flat_object(Bytes in, ReadEntry read_entry) {
  // `i` always indexes `in`, and the result's `consumed` is the index after "}". Example:
  // `{"a":"b"}` gives key 3 bytes (i = 4), ":" (i = 5), value 3 bytes (i = 8), "}", consumed 9.
  if (!byte_at(in, 0, '{')) return std::nullopt;
  Map map;
  // The empty object is taken before the loop, because the loop demands a key after "{".
  if (byte_at(in, 1, '}')) return Scanned<Map>{std::move(map), 2};
  std::size_t i = 1;
  for (;;) {
    auto key = parse_json_string(in.subspan(i));
    if (!key) return std::nullopt;
    i += key->consumed;
    if (!byte_at(in, i, ':')) return std::nullopt;
    ++i;
    auto value = read_entry(in.subspan(i));
    if (!value) return std::nullopt;
    i += value->consumed;
    // insert_or_assign makes a repeated key keep its later value.
    map.insert_or_assign(std::move(key->value), std::move(value->value));
    if (byte_at(in, i, '}')) return Scanned<Map>{std::move(map), i + 1};
    if (!byte_at(in, i, ',')) return std::nullopt;
    ++i;  // the next key's opening quote must follow
  }
}

template <class Int>
std::optional<Scanned<Int>> digits(Bytes in) {
  // Dispatch is on size alone: 4-byte integers use the 32-bit parser, which caps the value at 2^32
  // - 1; any other size uses the 64-bit one.
  if constexpr (sizeof(Int) == 4) {
    auto got = parse_json_uint(in);
    if (!got) return std::nullopt;
    return *got;
  } else {
    auto got = parse_json_uint64(in);
    if (!got) return std::nullopt;
    return *got;
  }
}

// The layout must match one fixed byte sequence: exactly four members, in this order, with no
// white space. Any other order or extra member fails.
std::optional<Scanned<EditorLayout>> read_editor_layout(Bytes in) {
  EditorLayout layout;
  std::size_t i = 0;
  // Both lambdas share `i` and advance it only when their parse succeeds.
  const auto flag = [&](bool& out) {
    const auto b = parse_json_bool(in.subspan(i));
    if (!b) return false;
    out = b->value;
    i += b->consumed;
    return true;
  };
  const auto width = [&](std::uint32_t& out) {
    const auto n = digits<std::uint32_t>(in.subspan(i));
    if (!n) return false;
    out = n->value;
    i += n->consumed;
    return true;
  };
  // Short-circuiting runs each step only after the one before it has matched, so `i` always points
  // just past the matched text.
  if (!eat(in, i, "{\"left_collapsed\":") || !flag(layout.left_collapsed) ||
      !eat(in, i, ",\"left_width\":") || !width(layout.left_width) ||
      !eat(in, i, ",\"right_collapsed\":") || !flag(layout.right_collapsed) ||
      !eat(in, i, ",\"right_width\":") || !width(layout.right_width) || !eat(in, i, "}")) {
    return std::nullopt;
  }
  return Scanned<EditorLayout>{layout, i};
}

// One of the record-list readers, its error folded into SingletonBlobError.
template <class T, class Read>
ScanResult<std::vector<T>> record_list(Bytes region, std::size_t& cursor, std::string_view marker,
                                       Read read) {
  // An absent marker gives an empty list and leaves the cursor where it was.
  const auto v = value_start(region, cursor, marker);
  if (!v) return std::vector<T>{};
  // The reader gets everything from the value start to the end of the region, not just the value.
  auto got = read(region.subspan(*v));
  // A reader never reports more than it was given; the check keeps the
  // cursor inside the region whatever it returns.
  if (!got || got->consumed > region.size() - *v) return kJsonError;
  cursor = *v + got->consumed;
  return std::move(got->items);
}

template <class T>
std::vector<T> or_empty(std::optional<std::vector<T>>&& list) {
  return list ? std::move(*list) : std::vector<T>{};
}

template <class Map>
Map or_empty(std::optional<Map>&& map) {
  return map ? std::move(*map) : Map{};
}

}  // namespace

ScanResult<std::optional<bool>> parse_optional_bool_field(Bytes region, std::size_t& cursor,
                                                          std::string_view marker) {
  // parse_json_bool is the reader, so "true" or "false" must be followed by ",".
  return read_before_comma<bool>(region, cursor, marker, parse_json_bool);
}

ScanResult<std::optional<std::uint32_t>> parse_optional_uint_field(Bytes region,
                                                                   std::size_t& cursor) {
  // The marker is fixed, and the value goes through the 32-bit digit reader.
  return read_before_comma<std::uint32_t>(region, cursor, kChatHistoryBudget,
                                          digits<std::uint32_t>);
}

ScanResult<std::optional<std::uint64_t>> parse_optional_uint64_field(Bytes region,
                                                                     std::size_t& cursor,
                                                                     std::string_view marker) {
  return read_before_comma<std::uint64_t>(region, cursor, marker, digits<std::uint64_t>);
}

ScanResult<std::optional<std::string>> parse_optional_string_field(Bytes region,
                                                                   std::size_t& cursor,
                                                                   std::string_view marker) {
  // A string may be followed by anything, so the cursor lands just after its closing quote.
  return read_value<std::string>(region, cursor, marker, parse_json_string);
}

ScanResult<std::vector<std::string>> parse_optional_array_field(Bytes region, std::size_t& cursor,
                                                                std::string_view marker) {
  auto got = read_value<std::vector<std::string>>(region, cursor, marker, parse_json_string_array);
  // A Json error passes through unchanged; only "absent" is turned into an empty list below.
  if (!got) return std::unexpected(got.error());
  return or_empty(std::move(*got));
}

ScanResult<std::optional<std::vector<std::string>>> parse_optional_array_field_opt(
    Bytes region, std::size_t& cursor) {
  // This scanner does not call or_empty, so a missing key stays nullopt and remains distinct from
  // `[]`.
  return read_value<std::vector<std::string>>(region, cursor, kRibbonItems,
                                              parse_json_string_array);
}

ScanResult<StringMap> parse_optional_string_map_field(Bytes region, std::size_t& cursor,
                                                      std::string_view marker) {
  auto got = read_value<StringMap>(region, cursor, marker, [](Bytes in) {
    // Each value is a JSON string. The whole object must have no white space, or the reader fails.
    return read_flat_object<StringMap>(in, parse_json_string);
  });
  if (!got) return std::unexpected(got.error());
  return or_empty(std::move(*got));
}

ScanResult<U64Map> parse_optional_u64_map_field(Bytes region, std::size_t& cursor) {
  auto got = read_value<U64Map>(region, cursor, kFieldClocks, [](Bytes in) {
    // Clock values use the 64-bit digit reader, so each must be 1*DIGIT that fits in 64 bits.
    return read_flat_object<U64Map>(in, digits<std::uint64_t>);
  });
  if (!got) return std::unexpected(got.error());
  return or_empty(std::move(*got));
}

ScanResult<StringListMap> parse_optional_string_array_map_field(Bytes region, std::size_t& cursor,
                                                                std::string_view marker) {
  auto got = read_value<StringListMap>(region, cursor, marker, [](Bytes in) {
    // Each map value is a whole string array, read by parse_json_string_array.
    return read_flat_object<StringListMap>(in, parse_json_string_array);
  });
  if (!got) return std::unexpected(got.error());
  return or_empty(std::move(*got));
}

ScanResult<std::optional<EditorLayout>> parse_optional_editor_layout(Bytes region,
                                                                     std::size_t& cursor) {
  // The layout is read with read_value, so no comma is needed after its closing "}".
  return read_value<EditorLayout>(region, cursor, kEditorLayout, read_editor_layout);
}

ScanResult<std::vector<SavedView>> parse_optional_saved_views_field(Bytes region,
                                                                    std::size_t& cursor) {
  // Each record-list scanner passes its own list reader, and any failure of that reader becomes
  // Json.
  return record_list<SavedView>(region, cursor, kSavedViews, saved_view::parse_saved_views_array);
}

ScanResult<std::vector<ColorGroup>> parse_optional_color_groups_field(Bytes region,
                                                                      std::size_t& cursor) {
  return record_list<ColorGroup>(region, cursor, kColorGroups,
                                 color_group::parse_color_groups_array);
}

ScanResult<std::vector<PairedExtension>> parse_optional_paired_extensions_field(
    Bytes region, std::size_t& cursor) {
  return record_list<PairedExtension>(region, cursor, kPairedExtensions,
                                      paired_extension::parse_paired_extensions_array);
}

std::optional<bool> parse_optional_bool_marker(Bytes region, std::string_view marker) {
  // No cursor and no depth check: the first occurrence anywhere in the region wins, even inside a
  // string value.
  const auto v = after_marker(region, marker);
  if (!v) return std::nullopt;
  const auto got = parse_json_bool(region.subspan(*v));
  // A malformed value is reported as absent (nullopt), not as an error.
  if (!got) return std::nullopt;
  return got->value;
}

std::optional<std::string> parse_optional_string_marker(Bytes region, std::string_view marker) {
  const auto v = after_marker(region, marker);
  if (!v) return std::nullopt;
  auto got = parse_json_string(region.subspan(*v));
  if (!got) return std::nullopt;
  return std::move(got->value);
}

ScanResult<std::vector<std::string>> parse_optional_array_marker(Bytes region,
                                                                 std::string_view marker) {
  const auto v = after_marker(region, marker);
  // A missing marker is an empty list, but a malformed array after the marker is a Json error.
  if (!v) return std::vector<std::string>{};
  auto got = parse_json_string_array(region.subspan(*v));
  if (!got) return kJsonError;
  return std::move(got->value);
}

std::optional<Theme> parse_optional_theme(Bytes region) {
  // A missing marker, a malformed string and an unknown name all end as nullopt.
  const auto name = parse_optional_string_marker(region, kTheme);
  if (!name) return std::nullopt;
  // Names are compared exactly, so case or spacing variants such as "Dark" are not matched.
  if (*name == "light") return Theme::Light;
  if (*name == "dark") return Theme::Dark;
  if (*name == "amoled") return Theme::Amoled;
  return std::nullopt;
}

}  // namespace ulno_protocol::prefs
