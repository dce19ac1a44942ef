// The key scanners of the preferences JSON. Field scanners: absent, value and
// cursor, or error, for each value form; marker scanners: their absent,
// lenient and failing forms.
#include "protocol/prefs_fields.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_protocol::prefs {
namespace protocol_prefs_fields_test {

using ulno::base::as_bytes;

// Decoded values as short text, so that one table holds every scanner.
// Written with append: GCC 12 warns falsely (-Wrestrict) on inlined
// `"literal" + std::string` chains.
std::string show(bool b) {
  // These show overloads turn each decoded type into short text. That way one table of expected
  // strings covers scanners of every value type.
  return b ? "true" : "false";
}
// Covers both the 32- and 64-bit results. A bool argument still reaches the non-template overload
// above, which is an exact match and wins over this template.
template <std::unsigned_integral N>
std::string show(N n) {
  return std::to_string(n);
}
std::string show(const std::string& s) {
  // The quotes make an empty string visible as '' and set strings apart from numbers in the
  // expected text.
  return std::string("'").append(s).append("'");
}
std::string show(const std::vector<std::string>& list) {
  std::string out = "[";
  // A separator is added only once something follows the opening bracket. So {"a","b"} becomes
  // ['a','b'] and an empty list stays [].
  for (const std::string& s : list) out.append(out.size() > 1 ? "," : "").append(show(s));
  return out.append("]");
}
template <class Map>
std::string show_map(const Map& map) {
  std::string out = "{";
  // Keys print bare and values go through show, in the map's own iteration order. The
  // duplicate-key row expects a before b, although b was written first.
  for (const auto& [k, v] : map) {
    out.append(out.size() > 1 ? "," : "").append(k).append(":").append(show(v));
  }
  return out.append("}");
}
std::string show(const StringMap& m) {
  return show_map(m);
}
std::string show(const U64Map& m) {
  return show_map(m);
}
std::string show(const StringListMap& m) {
  return show_map(m);
}
std::string show(const EditorLayout& l) {
  std::ostringstream os;
  // Members appear in declaration order, with the widths streamed as plain numbers.
  os << "layout(" << show(l.left_collapsed) << "," << l.left_width << "," << show(l.right_collapsed)
     << "," << l.right_width << ")";
  return os.str();
}
template <class T>
std::string show(const std::vector<T>& records) {
  // Record lists are shown only by their count. What each record holds is checked in the list
  // readers' own tests.
  return std::to_string(records.size()).append(" records");
}
template <class T>
std::string show(const std::optional<T>& v) {
  // An empty optional prints as "absent", so a missing key stays distinct from an empty list or
  // string.
  return v ? show(*v) : "absent";
}

// "<value>@<cursor>" or "error@<cursor>".
template <class T>
std::string outcome(const ScanResult<T>& r, std::size_t cursor) {
  // Pairs the value, or "error", with the cursor as it stands after the call. Each row therefore
  // also pins how far the scanner moved.
  return (r ? show(*r) : std::string("error")).append("@").append(std::to_string(cursor));
}

using Scanner = std::function<std::string(Bytes, std::size_t&)>;

// with_marker fits scanners that take the key marker as a third argument, and fixed fits those
// whose key is built in. Both yield a Scanner that reports through outcome.
template <class Fn>
Scanner with_marker(Fn fn, std::string_view marker) {
  return [fn, marker](Bytes r, std::size_t& c) {
    // c is the caller's cursor, passed by reference. The scanner moves it, and outcome then reads
    // the moved value.
    const auto got = fn(r, c, marker);
    return outcome(got, c);
  };
}
template <class Fn>
Scanner fixed(Fn fn) {
  return [fn](Bytes r, std::size_t& c) {
    const auto got = fn(r, c);
    return outcome(got, c);
  };
}

// region is the text scanned, cursor is where scanning starts, and want is the expected outcome
// string.
struct FieldCase {
  std::string name;
  Scanner scan;
  std::string region;
  std::size_t cursor;
  std::string want;
};

TEST(PrefsFields, FieldScanners) {
  // The marker is the quoted key with its colon. Scanners given it look for "x", while the fixed
  // ones look for their own key; that is why "u32 absent for another key" finds nothing in "x":1,.
  const std::string_view x = R"("x":)";
  const Scanner flag = with_marker(parse_optional_bool_field, x);
  const Scanner u32 = fixed(parse_optional_uint_field);
  const Scanner u64 = with_marker(parse_optional_uint64_field, x);
  const Scanner text = with_marker(parse_optional_string_field, x);
  const Scanner list = with_marker(parse_optional_array_field, x);
  const Scanner list_opt = fixed(parse_optional_array_field_opt);
  const Scanner text_map = with_marker(parse_optional_string_map_field, x);
  const Scanner u64_map = fixed(parse_optional_u64_map_field);
  const Scanner list_map = with_marker(parse_optional_string_array_map_field, x);
  const Scanner layout = fixed(parse_optional_editor_layout);
  const Scanner views = fixed(parse_optional_saved_views_field);
  const Scanner groups = fixed(parse_optional_color_groups_field);
  const Scanner extensions = fixed(parse_optional_paired_extensions_field);
  // The widths sit at the two ends of the 32-bit range, 4294967295 and 0.
  const std::string good_layout =
      R"({"left_collapsed":true,"left_width":4294967295,"right_collapsed":false,"right_width":0})";

  // A found value leaves the cursor just past it, on any following comma. In "nested key skipped"
  // the prefix "a":{"x":1}, is 12 bytes and "x":true adds 8, giving 20; "chat_history_budget": is
  // 22 bytes, so ten digits end at 32. Every error row expects the cursor left at its start. A
  // missing array reads as [], while the _opt variant reports absent. The record-list rows accept
  // white space inside brackets, which plain string arrays refuse.
  const std::vector<FieldCase> cases = {
      // Finding the key.
      {"nested key skipped", flag, R"("a":{"x":1},"x":true,"y":2)", 0, "true@20"},
      {"absent", flag, R"("a":{"x":true},"y":1)", 0, "absent@0"},
      {"key before the cursor", flag, R"("x":true,"y":1)", 9, "absent@9"},
      {"first of two after the cursor", flag, R"("x":false,"x":true,)", 0, "false@9"},
      {"stray closer ends the search", flag, R"(}"x":true,)", 0, "absent@0"},
      // Bool fields need "," right after the literal.
      {"bool false", flag, R"("x":false,)", 0, "false@9"},
      {"bool ends the region", flag, R"("x":true)", 0, "error@0"},
      {"bool then brace", flag, R"("x":true})", 0, "error@0"},
      {"bool then space", flag, R"("x":true ,)", 0, "error@0"},
      {"bool as a number", flag, R"("x":1,)", 0, "error@0"},
      {"bool as a string", flag, R"("x":"true",)", 0, "error@0"},
      // Numbers.
      {"u32 largest", u32, R"("chat_history_budget":4294967295,)", 0, "4294967295@32"},
      {"u32 leading zeros", u32, R"("chat_history_budget":007,)", 0, "7@25"},
      {"u32 too large", u32, R"("chat_history_budget":4294967296,)", 0, "error@0"},
      {"u32 digits run to the end", u32, R"("chat_history_budget":12)", 0, "error@0"},
      {"u32 signed", u32, R"("chat_history_budget":-1,)", 0, "error@0"},
      {"u32 absent for another key", u32, R"("x":1,)", 0, "absent@0"},
      {"u64 largest", u64, R"("x":18446744073709551615,)", 0, "18446744073709551615@24"},
      {"u64 overflow", u64, R"("x":18446744073709551616,)", 0, "error@0"},
      {"u64 fraction", u64, R"("x":1.5,)", 0, "error@0"},
      // Strings: anything may follow.
      {"string", text, R"("x":"v"}junk)", 0, "'v'@7"},
      {"string as a number", text, R"("x":1,)", 0, "error@0"},
      {"string unterminated", text, R"("x":"v)", 0, "error@0"},
      // String arrays.
      {"array", list, R"("x":["a","b"],)", 0, "['a','b']@13"},
      {"array empty", list, R"("x":[],)", 0, "[]@6"},
      {"array absent is empty", list, R"("y":["a"],)", 0, "[]@0"},
      {"array with a space", list, R"("x":["a", "b"],)", 0, "error@0"},
      {"array opt absent", list_opt, R"("y":[],)", 0, "absent@0"},
      {"array opt empty", list_opt, R"("ribbon_items":[],)", 0, "[]@17"},
      // Maps: later duplicates win, no white space.
      {"map empty", text_map, R"("x":{},)", 0, "{}@6"},
      {"map duplicates", text_map, R"("x":{"b":"1","a":"2","b":"3"},)", 0, "{a:'2',b:'3'}@29"},
      {"map absent", text_map, R"("y":{"a":"1"},)", 0, "{}@0"},
      {"map number value", text_map, R"("x":{"a":1},)", 0, "error@0"},
      {"map space before colon", text_map, R"("x":{"a" :"1"},)", 0, "error@0"},
      {"map trailing comma", text_map, R"("x":{"a":"1",},)", 0, "error@0"},
      {"map unquoted key", text_map, R"("x":{a:"1"},)", 0, "error@0"},
      {"map cut short", text_map, R"("x":{"a":"1")", 0, "error@0"},
      {"u64 map", u64_map, R"("field_clocks":{"a":1,"b":18446744073709551615},)", 0,
       "{a:1,b:18446744073709551615}@47"},
      {"u64 map digits then space", u64_map, R"("field_clocks":{"a":1 },)", 0, "error@0"},
      {"u64 map no digits", u64_map, R"("field_clocks":{"a":},)", 0, "error@0"},
      {"u64 map overflow", u64_map, R"("field_clocks":{"a":18446744073709551616},)", 0, "error@0"},
      {"list map", list_map, R"("x":{"a":["1"],"b":[]},)", 0, "{a:['1'],b:[]}@22"},
      {"list map string value", list_map, R"("x":{"a":"1"},)", 0, "error@0"},
      // Editor layout: exactly one shape.
      {"layout", layout, R"("editor_layout":)" + good_layout + ",", 0,
       "layout(true,4294967295,false,0)@103"},
      {"layout reordered", layout,
       R"("editor_layout":{"left_width":1,"left_collapsed":true,"right_collapsed":false,)"
       R"("right_width":0},)",
       0, "error@0"},
      {"layout width too large", layout,
       R"("editor_layout":{"left_collapsed":true,"left_width":4294967296,)"
       R"("right_collapsed":false,"right_width":0},)",
       0, "error@0"},
      {"layout extra member", layout,
       R"("editor_layout":{"left_collapsed":true,"left_width":1,)"
       R"("right_collapsed":false,"right_width":0,"x":1},)",
       0, "error@0"},
      {"layout cut short", layout,
       R"("editor_layout":)" + good_layout.substr(0, good_layout.size() - 1), 0, "error@0"},
      // Record lists go to their own readers.
      {"saved views empty", views, R"("saved_views":[],)", 0, "0 records@16"},
      {"saved views not an array", views, R"("saved_views":{},)", 0, "error@0"},
      {"colour groups with white space", groups, R"("color_groups": [ ] ,)", 0, "0 records@19"},
      {"colour group missing members", groups, R"("color_groups":[{}],)", 0, "error@0"},
      {"paired extension", extensions,
       R"("paired_extensions":[{"extension_id":"e","revoked":true,"token_value":"t"}],)", 0,
       "1 records@75"},
      {"paired extension not an object", extensions, R"("paired_extensions":[1],)", 0, "error@0"},
  };
  // Each case starts from its own copy of the cursor, since the scanner moves it.
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t cursor = c.cursor;
    EXPECT_EQ(c.scan(as_bytes(c.region), cursor), c.want);
  }
}

// Marker scanners search the whole region without a cursor, and the rows show them more lenient
// than the field scanners. A bool marker reads true from "truex", the first key at any depth wins,
// and a malformed bool or string value reads as absent instead of failing.
TEST(PrefsFields, MarkerScanners) {
  const std::string_view x = R"("x":)";
  const auto bool_marker = [x](std::string_view t) {
    return show(parse_optional_bool_marker(as_bytes(t), x));
  };
  const auto string_marker = [x](std::string_view t) {
    return show(parse_optional_string_marker(as_bytes(t), x));
  };
  const auto array_marker = [x](std::string_view t) {
    // The array marker returns a scan result rather than an optional, so it goes through outcome
    // with a fixed 0 and only the value part varies. Its malformed values are errors, not absent.
    return outcome(parse_optional_array_marker(as_bytes(t), x), 0);
  };
  const auto theme = [](std::string_view t) {
    const auto got = parse_optional_theme(as_bytes(t));
    // The theme is shown as its enumerator's integer: by the table, light is 0, dark 1 and amoled
    // 2. The match is case-sensitive, so "Dark" reads as absent.
    return got ? std::to_string(static_cast<int>(*got)) : "absent";
  };
  struct Case {
    std::function<std::string(std::string_view)> scan;
    std::string region;
    std::string want;
  };
  const std::vector<Case> cases = {
      {bool_marker, R"("x":truex)", "true"},
      {bool_marker, R"("a":{"x":false},"x":true)", "false"},  // any depth, first wins
      {bool_marker, R"("x":1)", "absent"},
      {bool_marker, R"("y":true)", "absent"},
      {string_marker, R"("x":"a"1)", "'a'"},
      {string_marker, R"("x":7)", "absent"},
      {string_marker, R"("x":"a)", "absent"},
      {array_marker, R"("y":1)", "[]@0"},
      {array_marker, R"("x":["a"]x)", "['a']@0"},
      {array_marker, R"("x":7)", "error@0"},
      {array_marker, R"("x":["a" ])", "error@0"},
      {theme, R"("theme":"light")", "0"},
      {theme, R"("theme":"dark")", "1"},
      {theme, R"("theme":"amoled")", "2"},
      {theme, R"("theme":"Dark")", "absent"},
      {theme, R"("theme":"")", "absent"},
      {theme, R"("theme":1)", "absent"},
      {theme, R"("theme":"dark)", "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    EXPECT_EQ(c.scan(c.region), c.want);
  }
}

}  // namespace protocol_prefs_fields_test
}  // namespace ulno_protocol::prefs
