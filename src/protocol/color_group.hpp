// Colour groups of the preferences: a named colour applied to the notes that
// a filter tree selects.
//
// The value of the preference key "color_groups" is a JSON array of objects,
// read with the saved-view dialect of the JSON reader and the saved-view
// filter reader:
//
//   [{"id":"g1","name":"Urgent","color":"#ff0000","enabled":true,
//     "filter":{"kind":"hasTag","tag":"urgent"}}]
//
// Every member is required; the first member with a key wins. Failures carry
// the saved-view codes, and any failure fails the whole list.
#pragma once

#include <expected>
#include <string>

#include "protocol/saved_view.hpp"

namespace ulno_protocol::color_group {

using saved_view::Bytes;
using saved_view::FilterNode;
using saved_view::ParsedList;
using saved_view::SavedViewError;

struct ColorGroup {
  std::string id;
  std::string name;
  std::string color;
  bool enabled = false;
  FilterNode filter;
};

// Reads the array that starts `text` (white space before it allowed); bytes
// after the array are not looked at. `consumed` is the position just after "]".
std::expected<ParsedList<ColorGroup>, SavedViewError> parse_color_groups_array(Bytes text);

}  // namespace ulno_protocol::color_group
