// Free names in one exported folder.
#include "format/pick_deduped.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/export_naming.hpp"

namespace ulno_format::export_walk {
namespace format_pick_deduped_test {

using export_error::IoFailureKind;
using export_error::VaultExportError;
using export_naming::export_dedup_key;

UsedNames used_of(std::initializer_list<std::string_view> names) {
  UsedNames used;
  for (std::string_view n : names) used.insert(export_dedup_key(n));
  return used;
}

TEST(PickDeduped, TakesTheFirstFreeSuffix) {
  const struct {
    std::initializer_list<std::string_view> used;
    std::string_view name, want;
  } cases[] = {
      {{}, "Plan.md", "Plan.md"},
      {{"Other.md"}, "Plan.md", "Plan.md"},
      {{"Plan.md"}, "plan.md", "plan (1).md"},
      {{"Plan.md", "Plan (1).md"}, "plan.md", "plan (2).md"},
      {{"Plan.md", "Plan (2).md"}, "Plan.md", "Plan (1).md"},
      {{"README"}, "README", "README (1)"},
      {{"Cafe\xCC\x81.md"}, "Caf\xC3\xA9.md", "Caf\xC3\xA9 (1).md"},
      {{"\xFF.uln"}, "\xFF.uln", "\xFF (1).uln"},  // names from the vault need not be UTF-8
  };
  for (const auto& c : cases) {
    auto got = pick_deduped(used_of(c.used), c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want);
  }
}

// Names past the limit (255 bytes, or a file system's own) are cut before
// their keys are tested, and so are their numbered candidates: two long
// titles that cut to the same name take "X.md" and "X' (1).md", where X' is
// X cut 4 bytes shorter for the suffix.
TEST(PickDeduped, CutsLongNamesAndTheirCandidates) {
  const std::string x(300, 'x');
  const std::string first = std::string(252, 'x') + ".md";
  const std::string second = std::string(248, 'x') + " (1).md";
  const std::string first143 = std::string(140, 'x') + ".md";
  const std::string second143 = std::string(136, 'x') + " (1).md";
  const struct {
    std::vector<std::string> used;
    std::string name, want;
    std::size_t limit = 255;
  } cases[] = {
      {{}, x + "a.md", first},
      {{first}, x + "b.md", second},
      {{first}, x + "a.md", second},
      {{first, second}, std::string(400, 'X') + ".md", std::string(248, 'X') + " (2).md"},
      {{std::string(255, 'f')}, std::string(300, 'f'), std::string(251, 'f') + " (1)"},
      {{}, x + "a.md", first143, 143},
      {{first143}, x + "b.md", second143, 143},
      {{first143, second143},
       std::string(400, 'X') + ".md",
       std::string(136, 'X') + " (2).md",
       143},
      {{std::string(143, 'f')}, std::string(300, 'f'), std::string(139, 'f') + " (1)", 143},
  };
  for (const auto& c : cases) {
    UsedNames used;
    for (const std::string& n : c.used) used.insert(export_dedup_key(n));
    auto got = pick_deduped(used, c.name, c.limit);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(PickDeduped, GivesUpAfter9999Suffixes) {
  UsedNames used = used_of({"x.md"});
  for (std::uint32_t n = 1; n <= 9998; ++n)
    used.insert(export_dedup_key(export_naming::suffixed_filename("x.md", n)));
  auto last = pick_deduped(used, "x.md");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "x (9999).md");
  used.insert(export_dedup_key(*last));
  auto none = pick_deduped(used, "x.md");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), VaultExportError::io(IoFailureKind::Other));
}

TEST(PickDeduped, StartingLaterSkipsOnlyTheSuffixesBelow) {
  const UsedNames used = used_of({"x.md", "x (1).md", "x (2).md"});
  auto from1 = pick_numbered(used, "x.md", 1);
  auto from3 = pick_numbered(used, "x.md", 3);
  ASSERT_TRUE(from1 && from3);
  EXPECT_EQ(from1->name, "x (3).md");
  EXPECT_EQ(from1->suffix, 3u);
  EXPECT_EQ(from3->name, "x (3).md");
  // Only numbered names, even where the name itself is free.
  auto numbered = pick_numbered(used, "y.md", 5);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->name, "y (5).md");
  EXPECT_FALSE(pick_numbered(used, "x.md", 10000));
}

// Names of one family have colliding candidates for every n, whatever
// their spelling; names whose candidates differ somewhere never share one.
// Names cut alike at a shorter limit are one family there only.
TEST(PickDeduped, SuffixFamiliesJoinExactlyTheNamesWhoseCandidatesCollide) {
  const std::string e_acute = "\xC3\xA9", e_combining = "e\xCC\x81";
  std::string nfc_long, nfd_long;  // 127 x e-acute: cut apart at 248 bytes
  for (int i = 0; i < 127; ++i) {
    nfc_long += e_acute;
    nfd_long += e_combining;
  }
  const std::string q200 = std::string(200, 'q') + ".md", q210 = std::string(210, 'Q') + ".md";
  const struct {
    std::string a, b;
    bool same;
    std::size_t limit = 255;
  } cases[] = {
      {"Plan.md", "PLAN.md", true},
      {"Caf" + e_acute + ".md", "Caf" + e_combining + ".md", true},
      {std::string(300, 'a') + ".md", std::string(300, 'A') + ".md", true},
      {std::string(253, 'q') + ".md", std::string(253, 'Q') + ".md", true},
      {std::string(252, 'q') + ".md", std::string(260, 'q') + ".md", true},  // cut alike
      {"\xFF.uln", "\xFE.uln", false},      // not UTF-8: each name its own family
      {"\xFF.uln", "\xC3\xBF.uln", false},  // and apart from its UTF-8 look-alike
      {"\xC3\x89"
       "a.md",
       e_acute + "a.md", false},  // only ASCII letters fold
      {"Plan.md", "Plan.txt", false},
      {"Plan.md", "Plan", false},
      {nfc_long + ".md", nfd_long + ".md", false},
      {q200, q210, false},
      {q200, q210, true, 143},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suffix_family(c.a, c.limit) == suffix_family(c.b, c.limit), c.same)
        << c.a << " / " << c.b << " at " << c.limit;
    if (!c.same) continue;
    for (const std::uint32_t n : {1u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u}) {
      EXPECT_EQ(export_dedup_key(export_naming::fitted_filename(c.a, n, c.limit)),
                export_dedup_key(export_naming::fitted_filename(c.b, n, c.limit)))
          << c.a << " " << n;
    }
  }
}

}  // namespace format_pick_deduped_test
}  // namespace ulno_format::export_walk
