// Conversion of the "color_groups" array; the format is in color_group.hpp.
#include "protocol/color_group.hpp"

#include <utility>

namespace ulno_protocol::color_group {

namespace {

using saved_view::JsonObject;
using saved_view::JsonValue;

// Lets every early return convert its error into the enclosing function's expected type.
constexpr auto fail(SavedViewError e) noexcept {
  return std::unexpected(e);
}

std::expected<ColorGroup, SavedViewError> color_group_from_json(const JsonValue& value) {
  const JsonObject* members = value.as_object();
  if (members == nullptr) return fail(SavedViewError::WrongType);
  // An empty object fails with MissingField before any member is looked up.
  if (members->empty()) return fail(SavedViewError::MissingField);
  ColorGroup group;
  // Members are checked as id, name, then color, and the first failure's code is returned.
  for (auto [key, field] : {std::pair{"id", &group.id}, std::pair{"name", &group.name},
                            std::pair{"color", &group.color}}) {
    auto text = saved_view::req_string(*members, key);
    if (!text) return fail(text.error());
    field->assign(*text);
  }
  auto enabled = saved_view::req(*members, "enabled");
  if (!enabled) return fail(enabled.error());
  const bool* flag = (*enabled)->as_bool();
  if (flag == nullptr) return fail(SavedViewError::WrongType);
  group.enabled = *flag;
  auto filter_value = saved_view::req(*members, "filter");
  if (!filter_value) return fail(filter_value.error());
  // The filter tree is read starting at depth 0.
  auto filter = saved_view::filter_from_json(**filter_value, 0);
  if (!filter) return fail(filter.error());
  group.filter = std::move(*filter);
  return group;
}

}  // namespace

std::expected<ParsedList<ColorGroup>, SavedViewError> parse_color_groups_array(Bytes text) {
  saved_view::JsonParser parser(text);
  auto value = parser.parse_value();
  // Any reader failure is reported as Malformed, whatever its cause.
  if (!value) return fail(SavedViewError::Malformed);
  const JsonValue::Array* items = value->as_array();
  if (items == nullptr) return fail(SavedViewError::WrongType);
  ParsedList<ColorGroup> out;
  out.items.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto group = color_group_from_json(item);
    // One bad group rejects the whole list; nothing parsed so far is returned.
    if (!group) return fail(group.error());
    out.items.push_back(std::move(*group));
  }
  // Bytes after the closing bracket are neither checked nor counted.
  out.consumed = parser.position();
  return out;
}

}  // namespace ulno_protocol::color_group
