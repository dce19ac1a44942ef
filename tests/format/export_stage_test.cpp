// Staging and finalisation: the destination checks, the forbidden-root test
// the front end runs first, cancellation and attachment failures, that a
// failed export leaves no staging folder behind, and that a tree in place
// stays when its parent cannot be flushed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "format/export_fixture.hpp"
#include "platform/process.hpp"

namespace ulno_format::export_walk {
namespace format_export_stage_test {

using namespace testing_support;
using ulno_test::v7_note_id;
using ulno_test::VaultOptions;

using StageTest = ExportFixture;

TEST_F(StageTest, DestinationChecks) {
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = "x\n"}}});
  stdfs::create_directory(root_ / "empty");
  stdfs::create_directory(root_ / "full");
  write(root_ / "full/keep", "keep");
  write(root_ / "file", "file");
  stdfs::create_symlink(root_ / "nowhere", root_ / "dangling");
  stdfs::create_symlink(root_ / "empty", root_ / "link-to-empty");
  stdfs::create_symlink(vault_, root_ / "vault-link");
  const struct {
    std::string dest;
    std::optional<VaultExportError> want;  // nullopt: the export succeeds
  } cases[] = {
      {(root_ / "missing/out").string(), Kind::InvalidDestination},
      {"/", Kind::InvalidDestination},
      {"out", Kind::InvalidDestination},  // no parent folder at all
      {(root_ / "file/out").string(), Kind::InvalidDestination},
      {(root_ / "file").string(), Kind::DestinationAlreadyExists},
      {(root_ / "dangling").string(), Kind::DestinationAlreadyExists},
      {(root_ / "link-to-empty").string(), Kind::DestinationAlreadyExists},
      {(root_ / "full").string(), Kind::DestinationAlreadyExists},
      {(vault_ / "out").string(), Kind::DestinationNotAllowed},
      {(vault_ / "notes/out").string(), Kind::DestinationNotAllowed},
      {(root_ / "vault-link/out").string(), Kind::DestinationNotAllowed},
      {(root_ / "empty").string(), std::nullopt},  // the folder the front end made
      {(root_ / "new").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    StageParams p = params(v);
    p.dest = c.dest;
    NoopExportHooks hooks;
    auto report = run(std::move(p), hooks);
    if (c.want) {
      ASSERT_FALSE(report) << c.dest;
      EXPECT_EQ(report.error(), *c.want) << c.dest << ": " << kind_name(report.error());
    } else {
      ASSERT_TRUE(report) << c.dest << ": " << kind_name(report.error());
      EXPECT_EQ(tree(c.dest), (std::set<std::string>{"Untitled.md"}));
    }
    EXPECT_TRUE(staging_leftovers().empty()) << c.dest;
  }
  EXPECT_EQ(read(root_ / "full/keep"), "keep");
  EXPECT_FALSE(stdfs::exists(root_ / "missing"));
  EXPECT_TRUE(stdfs::is_symlink(root_ / "dangling"));
}

TEST_F(StageTest, AVaultWithoutMetaIsNotFoundAndAStaleStagingFolderIsAnError) {
  const auto v = seal({});
  const std::string staging =
      dest_.string() + ".staging-" + std::to_string(ulno::platform::process_id());
  EXPECT_EQ(staging_sibling(dest_.string()), staging);
  stdfs::create_directory(staging);
  auto stale = run(v);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), VaultExportError::io(IoFailureKind::Other));
  stdfs::remove(staging);

  stdfs::remove(vault_ / "vault.meta");
  stdfs::create_directory(vault_ / "vault.meta");
  auto missing = run(v);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Kind::VaultNotFound);
}

TEST_F(StageTest, StagingSiblingNeedsAUtf8NameAndAParent) {
  const std::string pid = std::to_string(ulno::platform::process_id());
  EXPECT_EQ(staging_sibling("/a/export"), "/a/export.staging-" + pid);
  EXPECT_EQ(staging_sibling("/export"), "/export.staging-" + pid);
  EXPECT_EQ(staging_sibling("/"), std::nullopt);
  EXPECT_EQ(staging_sibling("/a/\xFF"), std::nullopt);
  EXPECT_EQ(staging_sibling("/a/.."), std::nullopt);
  // A long name is cut in the staging name only, so that it fits 255 bytes,
  // or the file system's own limit.
  const std::string suffix = ".staging-" + pid;
  EXPECT_EQ(staging_sibling("/a/" + std::string(250, 'd')),
            "/a/" + std::string(255 - suffix.size(), 'd') + suffix);
  EXPECT_EQ(staging_sibling("/a/" + std::string(250, 'd'), 143),
            "/a/" + std::string(143 - suffix.size(), 'd') + suffix);
}

TEST_F(StageTest, ForbiddenRootsAreComparedWhereTheDestinationWouldLand) {
  stdfs::create_directories(vault_ / "notes");
  stdfs::create_directory(root_ / "elsewhere");
  stdfs::create_symlink(vault_, root_ / "vault-link");
  const std::vector<Path> roots = {(root_ / "gone").string(), vault_.string()};
  const struct {
    stdfs::path dest;
    bool forbidden;
  } cases[] = {
      {root_ / "out", false},
      {root_ / "elsewhere/a/b", false},
      {vault_, true},
      {vault_ / "notes", true},
      {vault_ / "x/y/z", true},  // only the vault itself exists
      {root_ / "vault-link/new", true},
      {root_ / "vault-link", true},
      {root_ / "missing/../vault/new", true},
      {root_ / "vault/../out", false},
      {root_ / "vault-link/../out", false},  // ".." leaves the link's target
      {root_ / "vaultx", false},             // component-wise comparison
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination_in_forbidden_root(c.dest.string(), roots), c.forbidden) << c.dest;
  }
  EXPECT_FALSE(destination_in_forbidden_root((vault_ / "x").string(), {}));
}

TEST_F(StageTest, CancellationRemovesTheStagingFolder) {
  const auto a1 = ulno_test::numbered_attachment_id(1);
  const std::string text = "![[att:" + ulno::base::to_hex(a1) + "]]\n";
  const auto v = seal({
      .notes = {{.id = v7_note_id(1), .text = "one\n"}, {.id = v7_note_id(2), .text = text}},
      .attachments = {{.id = a1, .meta = {.content_type = "a/b", .filename = "f"}, .data = "d"}},
  });
  // Calls to check_cancel: note 1, note 2, attachment 1, before the rename.
  for (int at : {1, 2, 3, 4}) {
    RecordingHooks hooks;
    hooks.cancel_at = at;
    auto report = run(params(v), hooks);
    ASSERT_FALSE(report) << at;
    EXPECT_EQ(report.error(), Kind::Cancelled) << at;
    EXPECT_TRUE(staging_leftovers().empty()) << at;
    EXPECT_FALSE(stdfs::exists(dest_)) << at;
  }
  RecordingHooks hooks;
  ASSERT_TRUE(run(params(v), hooks));
  EXPECT_EQ(hooks.cancel_calls, 4);
  EXPECT_EQ(hooks.ticks, (std::vector<RecordingHooks::Tick>{
                             {1, 2, "notes"}, {2, 2, "notes"}, {1, 1, "attachments"}}));
}

TEST_F(StageTest, AttachmentFailuresFailTheWholeExport) {
  const auto a1 = ulno_test::numbered_attachment_id(1);
  const std::string text = "![[att:" + ulno::base::to_hex(a1) + "]]\n";
  ulno_test::BlobFaults damaged;
  damaged.flip_content_tag = true;
  ulno_test::VaultAttachment attachment{
      .id = a1, .meta = {.content_type = "image/png", .filename = "p.png"}, .data = "d"};
  const struct {
    const char* what;
    bool in_catalog = true, write_blob = true, write_catalog = true;
    ulno_test::BlobFaults faults{};
    Kind want;
  } cases[] = {
      {.what = "id absent from the catalog", .in_catalog = false, .want = Kind::AttachmentMissing},
      {.what = "no catalog file", .write_catalog = false, .want = Kind::AttachmentMissing},
      {.what = "blob file gone", .write_blob = false, .want = Kind::AttachmentMissing},
      {.what = "blob damaged", .faults = damaged, .want = Kind::AttachmentCorrupt},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(vault_);
    attachment.in_catalog = c.in_catalog;
    attachment.write_blob = c.write_blob;
    attachment.faults = c.faults;
    const auto v = seal({.notes = {{.id = v7_note_id(1), .text = text}},
                         .attachments = {attachment},
                         .write_catalog = c.write_catalog});
    auto report = run(v);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(report.error(), c.want) << c.what;
    EXPECT_TRUE(staging_leftovers().empty()) << c.what;
    EXPECT_FALSE(stdfs::exists(dest_)) << c.what;
  }
}

TEST_F(StageTest, FinalizeRefusesAnIdThatIsNotLowerCaseHex) {
  const auto v = seal({});
  stdfs::create_directory(dest_.string() + ".staging-x");
  StagedExport staged;
  staged.staging = dest_.string() + ".staging-x";
  staged.dest = dest_.string();
  staged.pending_attachments = {{std::string(64, 'A'), "f", "a/b"}};
  RecordingHooks hooks;
  auto report = finalize_export(std::move(staged), vault_.string(), v.items_key.clone(),
                                v.items_key_id, hooks);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Kind::AttachmentMissing);
  EXPECT_EQ(hooks.cancel_calls, 1);
  EXPECT_TRUE(staging_leftovers().empty());
}

// A parent the user may write but not read (a drop box): the tree is moved
// in, then opening the parent to flush it fails. The export is
// done all the same: the report says why the parent could not be flushed,
// and nothing is removed. The export runs in a child process as an
// unprivileged user (nobody, when the test runs as root: the mode stops
// nothing for root).
TEST_F(StageTest, AParentThatCannotBeReadStillGetsTheWholeTree) {
  constexpr uid_t kNobody = 65534;
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = "x\n"}}});
  const stdfs::path parent = root_ / "drop-box";
  stdfs::create_directories(parent / "out");
  // Mode 0733 and owned by root when the export runs as nobody; 0333 for a
  // test that is not root, which owns it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
    for (const auto& e : stdfs::recursive_directory_iterator(root_)) {
      if (e.path() == parent) continue;
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
  }
  stdfs::permissions(parent, static_cast<stdfs::perms>(::geteuid() == 0 ? 0733 : 0333));
  StageParams p = params(v);
  p.dest = (parent / "out").string();
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::abort();
        NoopExportHooks hooks;
        const auto report = run(std::move(p), hooks);
        if (!report) {
          std::fprintf(stderr, "failed: %s\n", std::string(kind_name(report.error())).c_str());
        } else if (report->parent_unflushed) {
          std::fprintf(stderr, "unflushed: %s\n", report->parent_unflushed->message().c_str());
        }
        std::fflush(stderr);
        std::_Exit(report ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^unflushed: Permission denied\n$");
  stdfs::permissions(parent, stdfs::perms::owner_all);
  EXPECT_EQ(tree(parent), (std::set<std::string>{"out/", "out/Untitled.md"}));
}

}  // namespace format_export_stage_test
}  // namespace ulno_format::export_walk
