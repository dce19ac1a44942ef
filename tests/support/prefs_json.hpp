// A writer of canonical preferences JSON for tests, benchmarks and fuzz
// seeds: members in ascending byte order of their keys, no white space.
//
//   ulno_test::PrefsJson doc;                  // {"screen_capture_protection":true}
//   doc.list("deliberate_folders", {"A/B"}).flag("ai_enabled", true);
//   doc.str()  // {"ai_enabled":true,"deliberate_folders":["A/B"],"screen_capture_protection":true}
//
// Values are JSON text: the helpers below write strings, lists and objects,
// and `raw` takes any text as it is (malformed values for negative tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulno_test {

// A JSON string: '"' and '\' escaped, bytes below 0x20 as \u00XX, every
// other byte as it is.
std::string json_quoted(std::string_view text);
// ["a","b"] of quoted items.
std::string json_list(const std::vector<std::string>& items);
// [a,b] of values that are JSON text already.
std::string json_array(const std::vector<std::string>& values);
// An object of (key, value JSON) members in the order given, duplicates kept.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members);

class PrefsJson {
 public:
  // Starts with the one required member, "screen_capture_protection":true.
  PrefsJson();

  // Sets (or replaces) a member whose value is the JSON text `value`.
  PrefsJson& raw(std::string_view key, std::string value);
  PrefsJson& text(std::string_view key, std::string_view value);
  PrefsJson& flag(std::string_view key, bool value);
  PrefsJson& number(std::string_view key, std::uint64_t value);
  PrefsJson& list(std::string_view key, const std::vector<std::string>& items);
  PrefsJson& erase(std::string_view key);

  // The document: "{" members in key order "}".
  std::string str() const;

 private:
  std::map<std::string, std::string, std::less<>> members_;
};

// One saved view and one colour group as their canonical JSON objects, each
// with a two-level filter tree; `n` numbers their ids, names and tags.
std::string saved_view_json(std::size_t n);
std::string color_group_json(std::size_t n);

// A document with every key the decoder knows, of realistic size: `views`
// saved views, `groups` colour groups and `folders` deliberate folders
// ("Projects/0001", ...), besides small values for all other keys.
std::string large_prefs_json(std::size_t views, std::size_t groups, std::size_t folders);

}  // namespace ulno_test
