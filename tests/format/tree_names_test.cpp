// The tree's names against pick_deduped itself: whatever the order and
// spelling of colliding titles, and whatever notes give their names back,
// every name taken is the one a plain scan from "(1)" gives.
#include "format/tree_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format/export_naming.hpp"

namespace ulno_format::export_walk {
namespace format_tree_names_test {

using export_naming::export_dedup_key;

// Titles that collide in every way the tree meets: ASCII case, composed and
// decomposed accents, Unicode case pairs (which do not collide), titles
// that are another's numbered name, and titles cut at the file-name limit
// (alike or apart, by case and by composition).
std::string random_wanted(std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto cased = [&](std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z' && rng() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  };
  std::string title;
  switch (pick(7)) {
    case 0:
      title = cased("meeting notes");
      break;
    case 1:
      title = cased("plan") + " (" + std::to_string(1 + pick(4)) + ")";  // "Plan (3)"
      break;
    case 2:
      title = std::string(pick(2) == 0 ? "Caf\xC3\xA9" : "Cafe\xCC\x81") + cased(" au lait");
      break;
    case 3:
      title = std::string(pick(2) == 0 ? "\xC3\x89" : "\xC3\xA9") + "t\xC3\xA9";  // Été, été
      break;
    case 4:
      title = cased(std::string(240 + pick(20), 'x'));
      break;
    case 5:
      for (std::size_t i = 0; i < 127; ++i) title += pick(8) == 0 ? "e\xCC\x81" : "\xC3\xA9";
      break;
    default:
      title = cased("plan");
      break;
  }
  return pick(6) == 0 ? title : title + ".md";
}

TEST(TreeNames, TakesTheNamesAPlainScanGivesWhateverTheSpelling) {
  std::mt19937 rng(20261216);
  const Path staging = "/nonexistent/staging";  // names only: nothing is made
  TreeNames names(staging, ulno::platform::kMaxNameBytes);
  // The reference: per folder key, the keys taken, with the failure list's
  // at the top.
  std::map<std::string, UsedNames> used;
  used[""].insert(export_dedup_key("_FAILED.txt"));
  const std::string folders[] = {"", "Work", "work"};  // one folder by key

  for (int note = 0; note < 700; ++note) {
    const bool rolled_back = rng() % 4 == 0;
    names.begin_note();
    std::vector<std::pair<std::string, std::string>> taken;  // folder key, name key
    for (std::uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i) {
      const std::string& folder = folders[rng() % 3];
      const std::string wanted = random_wanted(rng);
      UsedNames& ref = used[export_dedup_key(folder)];
      const auto want = pick_deduped(ref, wanted);
      const auto got = names.take_name(folder, wanted);
      ASSERT_TRUE(want && got) << wanted;
      ASSERT_EQ(*got, *want) << "note " << note << ", wanted " << wanted;
      const std::string key = export_dedup_key(*got);
      ref.insert(key);
      taken.emplace_back(export_dedup_key(folder), key);
    }
    if (rolled_back) {
      names.roll_back_note();
      for (const auto& [folder, key] : taken) used[folder].erase(key);
    } else {
      names.commit_note();
    }
  }
}

}  // namespace format_tree_names_test
}  // namespace ulno_format::export_walk
