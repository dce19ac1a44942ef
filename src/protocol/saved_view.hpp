// Saved views of the preferences and the filter trees they (and the colour
// groups) select notes with.
//
// The value of the preference key "saved_views" is a JSON array of objects,
// read with the saved-view dialect of the JSON reader (json_parser.hpp):
//
//   [{"id":"v1","name":"Work","view_type":"cards","card_size":2,
//     "columns":["title"],"sort":{"direction":"desc","key":"updated"},
//     "filters":{"kind":"and","children":[{"kind":"hasTag","tag":"work"},
//       {"kind":"not","child":{"kind":"property","key":"done","op":"==",
//        "value":"true"}}]}}]
//
// Members are looked up by exact key; the first member with a key wins and
// members nobody asks for are ignored (but must still parse). An optional
// member is either absent or of its kind: null where a value is expected is
// `WrongType`. Any failure fails the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json_parser.hpp"

namespace ulno_protocol::saved_view {

using json::Bytes;
using json::ParsedList;
using JsonParser = json::BasicJsonParser<json::SavedViewDialect>;
using JsonValue = JsonParser::Value;
using JsonObject = JsonValue::Object;

// One byte; colour groups and paired extensions report the same codes.
enum class SavedViewError : std::uint8_t {
  Malformed = 0,     // JSON syntax error, number out of range, nesting too deep
  MissingField = 1,  // a required member is absent, or an object is empty
  WrongType = 2,     // a member holds the wrong kind of value (null included)
  BadValue = 3,      // a text outside its fixed set (view type, sort, kind, op)
};

std::string_view message(SavedViewError e) noexcept;

// Numbered in this order: "==" "!=" ">" "<" ">=" "<=" "contains".
enum class PropertyOp : std::uint8_t { Eq, Ne, Gt, Lt, Ge, Le, Contains };

enum class ViewType : std::uint8_t { Table = 0, Cards = 1, List = 2 };
enum class SortDirection : std::uint8_t { Asc = 0, Desc = 1 };

struct ViewSort {
  std::string key;
  SortDirection direction = SortDirection::Asc;
  bool operator==(const ViewSort&) const = default;
};

// A node of a filter tree, selected in JSON by its "kind" member.
struct FilterNode {
  struct And {  // "and": "children"
    std::vector<FilterNode> children;
  };
  struct Or {  // "or": "children"
    std::vector<FilterNode> children;
  };
  struct Not {  // "not": "child"
    std::unique_ptr<FilterNode> child;
  };
  struct HasTag {  // "hasTag": "tag"
    std::string tag;
  };
  struct InFolder {  // "inFolder": "path"
    std::string path;
  };
  struct Search {  // "search": "query"
    std::string query;
  };
  struct Property {  // "property": "key", "op", "value"
    std::string key;
    PropertyOp op = PropertyOp::Eq;
    std::string value;
  };
  struct All {};  // "all"

  std::variant<And, Or, Not, HasTag, InFolder, Search, Property, All> node;
};

// Structural equality (a Not compares the child it owns).
bool operator==(const FilterNode& a, const FilterNode& b) noexcept;

inline constexpr std::uint32_t kMaxFilterDepth = 64;

struct SavedView {
  std::string id;
  std::string name;
  FilterNode filters;
  ViewType view_type = ViewType::Table;
  std::optional<std::uint32_t> card_size;
  std::vector<std::string> columns;  // empty when absent
  std::optional<ViewSort> sort;
  std::optional<std::string> group_by;
  std::optional<std::string> image;
  std::optional<std::string> image_aspect_ratio;
};

// Reads the array that starts `text` (white space before it allowed) and
// converts every element. `text` runs from the start of the value to the end
// of the preferences body; bytes after the array are not looked at.
// `consumed` is the position just after "]".
std::expected<ParsedList<SavedView>, SavedViewError> parse_saved_views_array(Bytes text);

// One saved view from an object value.
std::expected<SavedView, SavedViewError> saved_view_from_json(const JsonValue& value);

// One filter node; the top of a tree has depth 0 and a depth above
// kMaxFilterDepth is Malformed.
std::expected<FilterNode, SavedViewError> filter_from_json(const JsonValue& value,
                                                           std::uint32_t depth);

// The "children" of an "and"/"or" node whose members are `members` and whose
// depth is `depth`; each child is read at depth + 1.
std::expected<std::vector<FilterNode>, SavedViewError> filter_children(const JsonObject& members,
                                                                       std::uint32_t depth);

std::expected<ViewSort, SavedViewError> sort_from_json(const JsonValue& value);

// Exact match of the whole text against the seven operator texts.
std::optional<PropertyOp> property_op_from_str(std::string_view text) noexcept;

// Member lookups: always the first member whose key equals `key` byte for
// byte. Returned pointers and views borrow from `members`.
const JsonValue* find(const JsonObject& members, std::string_view key) noexcept;
std::expected<const JsonValue*, SavedViewError> req(const JsonObject& members,
                                                    std::string_view key) noexcept;
// MissingField when absent, WrongType when not a string.
std::expected<std::string_view, SavedViewError> req_string(const JsonObject& members,
                                                           std::string_view key) noexcept;
// Nothing when absent, the text when a string, WrongType otherwise.
std::expected<std::optional<std::string_view>, SavedViewError> opt_string(
    const JsonObject& members, std::string_view key) noexcept;

}  // namespace ulno_protocol::saved_view
