// Conversion of parsed JSON into saved views and filter trees; the member
// rules are listed in saved_view.hpp.
#include "protocol/saved_view.hpp"

#include <limits>
#include <utility>

namespace ulno_protocol::saved_view {

namespace {

using Error = SavedViewError;

// Wraps a code in std::unexpected, which converts to any std::expected whose error type is
// SavedViewError, so each reader below can return it whatever its value type.
constexpr auto fail(Error e) noexcept {
  return std::unexpected(e);
}

std::string owned(std::string_view s) {
  return std::string(s);
}

// Maps an absent text to an absent string and otherwise copies the text out of the parsed JSON, so
// the result no longer borrows from the parser's value; the optional-string loop at the end of
// saved_view_from_json relies on this overload.
std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

// Objects that a reader converts must hold at least one member.
std::expected<const JsonObject*, Error> nonempty_object(const JsonValue& value) noexcept {
  // A non-object is WrongType, but `{}` is MissingField: an empty object cannot hold the "kind" or
  // "view_type" member its reader needs first.
  const JsonObject* members = value.as_object();
  if (members == nullptr) return fail(Error::WrongType);
  if (members->empty()) return fail(Error::MissingField);
  return members;
}

std::expected<ViewType, Error> view_type_from_str(std::string_view text) noexcept {
  if (text == "table") return ViewType::Table;
  if (text == "cards") return ViewType::Cards;
  if (text == "list") return ViewType::List;
  return fail(Error::BadValue);
}

// Absent gives an empty optional. A number must lie in 0..4294967295; -1 or 4294967296 is
// WrongType rather than BadValue, just like a string or null there.
std::expected<std::optional<std::uint32_t>, Error> opt_u32(const JsonObject& members,
                                                           std::string_view key) noexcept {
  const JsonValue* v = find(members, key);
  if (v == nullptr) return std::nullopt;
  const std::int64_t* n = v->as_number();
  if (n == nullptr || *n < 0 || *n > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return fail(Error::WrongType);
  }
  return static_cast<std::uint32_t>(*n);
}

// Absent and `[]` both give an empty list, so a caller cannot tell them apart. One non-string
// element, such as `["a",1]`, fails the whole list.
std::expected<std::vector<std::string>, Error> opt_string_list(const JsonObject& members,
                                                               std::string_view key) {
  std::vector<std::string> out;
  const JsonValue* v = find(members, key);
  if (v == nullptr) return out;
  const JsonValue::Array* items = v->as_array();
  if (items == nullptr) return fail(Error::WrongType);
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    const json::JsonString* s = item.as_string();
    if (s == nullptr) return fail(Error::WrongType);
    out.emplace_back(json::text_of(*s));
  }
  return out;
}

// The depth of a node's children, saturating so that no caller-supplied depth
// can wrap round to a small one.
constexpr std::uint32_t child_depth(std::uint32_t depth) noexcept {
  // Saturates at kMaxFilterDepth + 1. Depth 64 gives 65, which the child's own depth check rejects
  // as Malformed. Depth 65 or 4294967295 also gives 65, so a huge caller-supplied depth cannot
  // wrap to 0 and restart the count.
  return depth > kMaxFilterDepth ? kMaxFilterDepth + 1 : depth + 1;
}

}  // namespace

// Each enumerator has its own case; the trailing return covers a byte cast to the enum that
// matches none of them.
std::string_view message(SavedViewError e) noexcept {
  switch (e) {
    case SavedViewError::Malformed:
      return "malformed JSON";
    case SavedViewError::MissingField:
      return "missing field";
    case SavedViewError::WrongType:
      return "value of the wrong type";
    case SavedViewError::BadValue:
      return "unknown value";
  }
  return "malformed JSON";
}

// A linear scan from the front, so the first of several members with the same key wins and later
// ones are never seen.
const JsonValue* find(const JsonObject& members, std::string_view key) noexcept {
  for (const auto& m : members) {
    if (json::text_of(m.key) == key) return &m.value;
  }
  return nullptr;
}

std::expected<const JsonValue*, SavedViewError> req(const JsonObject& members,
                                                    std::string_view key) noexcept {
  const JsonValue* v = find(members, key);
  if (v == nullptr) return fail(Error::MissingField);
  return v;
}

std::expected<std::string_view, SavedViewError> req_string(const JsonObject& members,
                                                           std::string_view key) noexcept {
  auto v = req(members, key);
  if (!v) return fail(v.error());
  const json::JsonString* s = (*v)->as_string();
  if (s == nullptr) return fail(Error::WrongType);
  return json::text_of(*s);
}

// An absent member still succeeds: the expected holds an empty optional, and only a present
// non-string member is an error.
std::expected<std::optional<std::string_view>, SavedViewError> opt_string(
    const JsonObject& members, std::string_view key) noexcept {
  const JsonValue* v = find(members, key);
  if (v == nullptr) return std::optional<std::string_view>{};
  const json::JsonString* s = v->as_string();
  if (s == nullptr) return fail(Error::WrongType);
  return std::optional<std::string_view>{json::text_of(*s)};
}

// The whole text must match, case included, so ">=" is Ge and never Gt, and "Contains" fails.
std::optional<PropertyOp> property_op_from_str(std::string_view text) noexcept {
  if (text == "==") return PropertyOp::Eq;
  if (text == "!=") return PropertyOp::Ne;
  if (text == ">") return PropertyOp::Gt;
  if (text == "<") return PropertyOp::Lt;
  if (text == ">=") return PropertyOp::Ge;
  if (text == "<=") return PropertyOp::Le;
  if (text == "contains") return PropertyOp::Contains;
  return std::nullopt;
}

// An empty object passes the type check and then fails as MissingField on "direction", not through
// nonempty_object. For example, `{"direction":"up"}` is BadValue even though "key" is missing.
std::expected<ViewSort, SavedViewError> sort_from_json(const JsonValue& value) {
  const JsonObject* members = value.as_object();
  if (members == nullptr) return fail(Error::WrongType);
  // The direction is checked before the key, so a bad direction wins over a
  // missing key.
  auto direction = req_string(*members, "direction");
  if (!direction) return fail(direction.error());
  ViewSort sort;
  if (*direction == "asc") {
    sort.direction = SortDirection::Asc;
  } else if (*direction == "desc") {
    sort.direction = SortDirection::Desc;
  } else {
    return fail(Error::BadValue);
  }
  auto key = req_string(*members, "key");
  if (!key) return fail(key.error());
  sort.key = owned(*key);
  return sort;
}

// `depth` is the parent's; every child is read at child_depth(depth). An empty "children" array is
// accepted, giving an And or Or with no children, and the first failing child fails the whole
// list.
std::expected<std::vector<FilterNode>, SavedViewError> filter_children(const JsonObject& members,
                                                                       std::uint32_t depth) {
  auto children = req(members, "children");
  if (!children) return fail(children.error());
  const JsonValue::Array* items = (*children)->as_array();
  if (items == nullptr) return fail(Error::WrongType);
  std::vector<FilterNode> out;
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto node = filter_from_json(item, child_depth(depth));
    if (!node) return fail(node.error());
    out.push_back(std::move(*node));
  }
  return out;
}

std::expected<FilterNode, SavedViewError> filter_from_json(const JsonValue& value,
                                                           std::uint32_t depth) {
  // The depth is checked before the node is looked at, so a node one level too deep is Malformed
  // whatever it holds.
  if (depth > kMaxFilterDepth) return fail(Error::Malformed);
  auto object = nonempty_object(value);
  if (!object) return fail(object.error());
  const JsonObject& members = **object;
  auto kind = req_string(members, "kind");
  if (!kind) return fail(kind.error());

  // "kind" is read first, so a node with a bad "kind" and other faults reports MissingField,
  // WrongType or BadValue for "kind" alone.
  if (*kind == "and" || *kind == "or") {
    auto children = filter_children(members, depth);
    if (!children) return fail(children.error());
    if (*kind == "and") return FilterNode{FilterNode::And{std::move(*children)}};
    return FilterNode{FilterNode::Or{std::move(*children)}};
  }
  if (*kind == "not") {
    auto child_value = req(members, "child");
    if (!child_value) return fail(child_value.error());
    auto child = filter_from_json(**child_value, child_depth(depth));
    if (!child) return fail(child.error());
    return FilterNode{FilterNode::Not{std::make_unique<FilterNode>(std::move(*child))}};
  }
  // One required text member per kind, such as `{"kind":"search","query":"x"}`; the same
  // comparisons then pick the variant.
  if (*kind == "hasTag" || *kind == "search" || *kind == "inFolder") {
    const std::string_view member = *kind == "hasTag"   ? "tag"
                                    : *kind == "search" ? "query"
                                                        : "path";
    auto text = req_string(members, member);
    if (!text) return fail(text.error());
    if (*kind == "hasTag") return FilterNode{FilterNode::HasTag{owned(*text)}};
    if (*kind == "search") return FilterNode{FilterNode::Search{owned(*text)}};
    return FilterNode{FilterNode::InFolder{owned(*text)}};
  }
  if (*kind == "property") {
    auto key = req_string(members, "key");
    if (!key) return fail(key.error());
    // The operator is checked before "value", so `{"kind":"property","key":"k","op":"~"}` is
    // BadValue, not MissingField.
    auto op_text = req_string(members, "op");
    if (!op_text) return fail(op_text.error());
    const auto op = property_op_from_str(*op_text);
    if (!op) return fail(Error::BadValue);
    auto text = req_string(members, "value");
    if (!text) return fail(text.error());
    return FilterNode{FilterNode::Property{owned(*key), *op, owned(*text)}};
  }
  // "all" needs no other member, and any extra members are ignored; an unrecognised kind is
  // BadValue.
  if (*kind == "all") return FilterNode{FilterNode::All{}};
  return fail(Error::BadValue);
}

// The checks run in this order, and the first failure is the one reported: view_type, card_size,
// columns, sort, id, name, filters, then the three optional strings. An object with
// "view_type":"grid" and no "id" therefore gives BadValue.
std::expected<SavedView, SavedViewError> saved_view_from_json(const JsonValue& value) {
  auto object = nonempty_object(value);
  if (!object) return fail(object.error());
  const JsonObject& members = **object;
  SavedView view;

  auto view_type_text = req_string(members, "view_type");
  if (!view_type_text) return fail(view_type_text.error());
  auto view_type = view_type_from_str(*view_type_text);
  if (!view_type) return fail(view_type.error());
  view.view_type = *view_type;

  auto card_size = opt_u32(members, "card_size");
  if (!card_size) return fail(card_size.error());
  view.card_size = *card_size;

  auto columns = opt_string_list(members, "columns");
  if (!columns) return fail(columns.error());
  view.columns = std::move(*columns);

  // An absent "sort" leaves the optional empty, while `"sort":null` reaches sort_from_json and
  // fails as WrongType.
  if (const JsonValue* sort = find(members, "sort"); sort != nullptr) {
    auto parsed = sort_from_json(*sort);
    if (!parsed) return fail(parsed.error());
    view.sort = std::move(*parsed);
  }

  auto id = req_string(members, "id");
  if (!id) return fail(id.error());
  view.id = owned(*id);
  auto name = req_string(members, "name");
  if (!name) return fail(name.error());
  view.name = owned(*name);

  auto filters_value = req(members, "filters");
  if (!filters_value) return fail(filters_value.error());
  // The top of the tree is depth 0, which allows kMaxFilterDepth levels of nesting below it.
  auto filters = filter_from_json(**filters_value, 0);
  if (!filters) return fail(filters.error());
  view.filters = std::move(*filters);

  // Each pair binds a member name to a pointer into `view`, and the optional overload of owned
  // stores nothing when the member is absent.
  for (auto [key, field] : {std::pair{"group_by", &view.group_by}, std::pair{"image", &view.image},
                            std::pair{"image_aspect_ratio", &view.image_aspect_ratio}}) {
    auto text = opt_string(members, key);
    if (!text) return fail(text.error());
    *field = owned(*text);
  }
  return view;
}

std::expected<ParsedList<SavedView>, SavedViewError> parse_saved_views_array(Bytes text) {
  // Any failure of the parser (syntax, range, nesting) becomes Malformed, and a well-formed value
  // that is not an array becomes WrongType; `[]` gives an empty list.
  JsonParser parser(text);
  auto value = parser.parse_value();
  if (!value) return fail(Error::Malformed);
  const JsonValue::Array* items = value->as_array();
  if (items == nullptr) return fail(Error::WrongType);
  ParsedList<SavedView> out;
  out.items.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto view = saved_view_from_json(item);
    if (!view) return fail(view.error());
    out.items.push_back(std::move(*view));
  }
  // Read only after the whole array has been parsed; it is the parser's offset in `text`, with any
  // leading white space counted.
  out.consumed = parser.position();
  return out;
}

bool operator==(const FilterNode& a, const FilterNode& b) noexcept {
  // Comparing the variant indices first means std::get<T>(b.node) below always finds the
  // alternative it asks for.
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.node);
        if constexpr (std::is_same_v<T, FilterNode::And> || std::is_same_v<T, FilterNode::Or>) {
          // Vector equality compares the children in order, with this operator applied to each one
          // recursively.
          return x.children == y.children;
        } else if constexpr (std::is_same_v<T, FilterNode::Not>) {
          // Two Nots with no child are equal; a Not with a child never equals one without.
          if (!x.child || !y.child) return !x.child && !y.child;
          return *x.child == *y.child;
        } else if constexpr (std::is_same_v<T, FilterNode::HasTag>) {
          return x.tag == y.tag;
        } else if constexpr (std::is_same_v<T, FilterNode::InFolder>) {
          return x.path == y.path;
        } else if constexpr (std::is_same_v<T, FilterNode::Search>) {
          return x.query == y.query;
        } else if constexpr (std::is_same_v<T, FilterNode::Property>) {
          return x.key == y.key && x.op == y.op && x.value == y.value;
        } else {
          // All carries no data, so two All nodes are always equal.
          return true;
        }
      },
      a.node);
}

}  // namespace ulno_protocol::saved_view
