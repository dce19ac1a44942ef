// The folders that the vault preferences list, seen through a whole export:
// created empty below the destination and counted with every prefix, for
// every vault kind; preferences that cannot be read or decoded leave the
// default record, and the export goes on.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/export_fixture.hpp"
#include "format/export_walk.hpp"
#include "support/prefs_json.hpp"

namespace ulno_format::export_walk {
namespace format_prefs_export_test {

using namespace testing_support;
using ulno_test::MetaKind;
using ulno_test::PrefsJson;
using ulno_test::v7_note_id;
using ulno_test::VaultOptions;

using PrefsExport = ExportFixture;

// Notes titled Plan; VaultNote borrows its text, so the texts are constants.
constexpr std::string_view kPlanInProjects = "---\ntitle: Plan\nfolder: Projects\n---\nplan\n";
constexpr std::string_view kPlanInWork = "---\ntitle: Plan\nfolder: Work\n---\nplan\n";

VaultOptions vault_with_note(std::string_view text) {
  VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = text}};
  return o;
}

TEST_F(PrefsExport, ListedFoldersAreCreatedEmptyAndCounted) {
  for (const MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5, MetaKind::Ntv6}) {
    SCOPED_TRACE(static_cast<int>(kind));
    VaultOptions o = vault_with_note(kPlanInProjects);
    o.meta.kind = kind;
    o.prefs_json = PrefsJson()
                       .list("deliberate_folders",
                             {"Projects/2024", "Someday", "/a//b/", "x:y", "Someday", "//"})
                       .str();
    const auto v = seal(o);

    const auto report = run(v);
    ASSERT_TRUE(report) << kind_name(report.error());
    EXPECT_EQ(tree(), (std::set<std::string>{"Projects/", "Projects/Plan.md", "Projects/2024/",
                                             "Someday/", "a/", "a/b/", "x_y/"}));
    // Projects (shared with the note), Projects/2024, Someday, a, a/b, x_y.
    EXPECT_EQ(report->folder_count, 6u);
    stdfs::remove_all(vault_);
    stdfs::remove_all(dest_);
  }
}

TEST_F(PrefsExport, UnreadablePreferencesGiveTheDefaultRecord) {
  const std::string someday =
      R"({"deliberate_folders":["Someday"],"screen_capture_protection":true})";
  struct Case {
    std::string name;
    std::optional<std::string> prefs_json;
    bool flip_tag = false;
  };
  const std::vector<Case> cases = {
      {"no vault.prefs", std::nullopt},
      {"not JSON", "not json"},
      {"screen capture key missing", R"({"deliberate_folders":["Someday"]})"},
      {"malformed folder list",
       R"({"deliberate_folders":["Someday",],"screen_capture_protection":true})"},
      {"envelope does not open", someday, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultOptions o = vault_with_note(kPlanInWork);
    o.prefs_json = c.prefs_json;
    o.prefs_faults.flip_content_tag = c.flip_tag;
    const auto v = seal(o);

    const auto report = run(v);
    ASSERT_TRUE(report) << kind_name(report.error());
    EXPECT_EQ(tree(), (std::set<std::string>{"Work/", "Work/Plan.md"}));
    EXPECT_EQ(report->folder_count, 1u);
    EXPECT_EQ(report->notes_exported, 1u);
    stdfs::remove_all(vault_);
    stdfs::remove_all(dest_);
  }
}

}  // namespace format_prefs_export_test
}  // namespace ulno_format::export_walk
