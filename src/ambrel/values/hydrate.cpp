// Making hydrated values, and their debug forms.
#include "ambrel/values/hydrate.hpp"

#include <algorithm>
#include <vector>

#include "base/quote.hpp"

namespace ambrel::hydrate {

namespace {

// {"k": <debug of v>, ...} in key order.
template <class V, class Debug>
std::string map_debug(const std::unordered_map<std::string, V>& m, Debug&& debug) {
  // Entries are gathered as pointers and sorted by key, so no value is copied and the form does
  // not follow hash order; keys "b", "a" print as {"a": ..., "b": ...}.
  std::vector<const std::pair<const std::string, V>*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A separator goes before every entry but the first, so an empty map prints as {}.
    if (i > 0) out += ", ";
    out += ulno::base::quote_debug(entries[i]->first) + ": " + debug(entries[i]->second);
  }
  return out + "}";
}

std::string marks_debug(const Marks& m) {
  // Marks are an unordered map too, so they print through the same key-sorted form.
  return map_debug(m, [](const value::ScalarValue& v) { return v.debug(); });
}

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

}  // namespace

std::string map::MapValue::debug() const {
  return "MapValue { value: " + value->debug() + ", conflict: " + bool_text(conflict) + " }";
}

std::string map::Map::debug() const {
  return "Map(" + map_debug(values, [](const MapValue& v) { return v.debug(); }) + ")";
}

std::string list::ListValue::debug() const {
  return "ListValue { value: " + value->debug() + ", marks: " + marks_debug(marks) +
         ", conflict: " + bool_text(conflict) + " }";
}

std::string list::List::debug() const {
  std::string out = "[";
  bool first = true;
  // Items print comma-separated inside brackets, in the order for_each hands them.
  values.for_each([&](const ListValue& v) {
    if (!first) out += ", ";
    first = false;
    out += v.debug();
  });
  return out + "]";
}

std::string text::Text::debug() const {
  return "Text { value: " + ulno::base::quote_debug(value.make_string()) +
         ", marks: " + marks_debug(marks) + " }";
}

Value Value::make(types::ObjType t, types::TextEncoding encoding) {
  switch (t) {
    case types::ObjType::Map:
    case types::ObjType::Table:
      // A table hydrates as a map, and every new object starts empty.
      return Value(Map{});
    case types::ObjType::List:
      return Value(List{});
    case types::ObjType::Text:
      return Value(Text{text_value::ConcreteTextValue::make("", encoding), {}});
  }
  // Only a kind value outside the four listed gets here.
  ULNO_UNREACHABLE("object type out of range");
}

Value Value::make(const op_set2::types::ScalarValue& s) {
  // to_owned copies the scalar, so the hydrated value keeps nothing borrowed from the operation
  // set.
  return Value(Variant(s.to_owned()));
}

Value Value::make(const value::Value& v, types::TextEncoding encoding) {
  // An object's contents are not carried over: any object gives the empty value of its type, and
  // only a scalar keeps its value.
  if (v.is_object()) return make(v.obj_type(), encoding);
  return make(v.scalar());
}

std::string Value::debug() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, value::ScalarValue>) {
          return "Scalar(" + x.debug() + ")";
        } else if constexpr (std::is_same_v<T, Map>) {
          return "Map(" + x.debug() + ")";
        } else if constexpr (std::is_same_v<T, List>) {
          return "List(" + x.debug() + ")";
        } else {
          // Text is the only alternative left. Each branch wraps the inner form in the variant's
          // name, which gives Map(Map({...})) for a map.
          return "Text(" + x.debug() + ")";
        }
      },
      v_);
}

}  // namespace ambrel::hydrate
