// The folders a run records are removed however it ends: by remove_kept
// itself (deep trees, links left pointing where they pointed, forgotten
// folders kept), and by an internal error or an uncaught exception once
// install has run, each with its own message and ending unchanged.
#include "platform/exit_cleanup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/invariant.hpp"

namespace ulno::platform {
namespace platform_exit_cleanup_test {

namespace fs = std::filesystem;
using exit_cleanup::Folder;

// A fresh folder under the test's temporary folder, removed with the test.
class Tree : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "exit_cleanup_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    exit_cleanup::forget(Folder::Staging);
    exit_cleanup::forget(Folder::Extraction);
    exit_cleanup::forget_made();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A folder `name` holding files, an empty folder, a link to `outside`
  // and a chain of `depth` folders with a file in each.
  fs::path staged(const std::string& name, int depth, const fs::path& outside) {
    const fs::path top = root_ / name;
    fs::create_directories(top / "empty");
    std::ofstream(top / "Hello.md") << "plaintext";
    std::ofstream(top / "_FAILED.txt") << "list";
    fs::create_directory_symlink(outside, top / "link");
    fs::path at = top;
    for (int i = 0; i < depth; ++i) {
      at /= "d" + std::to_string(i % 10);
      fs::create_directory(at);
      std::ofstream(at / "note.md") << i;
    }
    return top;
  }
  fs::path root_;
};

TEST_F(Tree, RemoveKeptTakesRecordedTreesApartAndNothingElse) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep.md") << "not the run's";
  const fs::path staging = staged("out.staging-1", 300, outside);
  const fs::path extraction = staged("container", 3, outside);
  const fs::path forgotten = staged("forgotten", 2, outside);
  exit_cleanup::keep(Folder::Staging, staging.string());
  exit_cleanup::keep(Folder::Extraction, forgotten.string());
  exit_cleanup::keep(Folder::Extraction, extraction.string());  // replaces it
  exit_cleanup::remove_kept();
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(extraction)));
  EXPECT_TRUE(fs::exists(forgotten / "Hello.md"));
  EXPECT_TRUE(fs::exists(outside / "keep.md"));

  // Once removed, the folders are forgotten: a new one of the same path is
  // not touched by a second call.
  fs::create_directory(staging);
  exit_cleanup::remove_kept();
  EXPECT_TRUE(fs::is_directory(staging));
}

TEST_F(Tree, ALinkRecordedAsTheFolderIsRemovedNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep.md") << "not the run's";
  fs::create_directory_symlink(outside, root_ / "staging");
  exit_cleanup::keep(Folder::Staging, (root_ / "staging").string());
  exit_cleanup::remove_kept();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "staging")));
  EXPECT_TRUE(fs::exists(outside / "keep.md"));
}

// The folders made for the destination go innermost first, each only while
// empty: one that holds anything stays, with every folder above it, and
// each is named; a list that is not a chain of prefixes, or one forgotten,
// is never acted on.
TEST_F(Tree, MadeFoldersGoWhileEmptyInnermostFirst) {
  const struct {
    const char* name;
    std::vector<std::string> made;  // below root_, outermost first
    const char* file;               // written below root_ first, if any
    bool forget;
    std::vector<std::string> stays;  // below root_, and named in this order
    std::vector<std::string> named;
  } cases[] = {
      {"all empty", {"a", "a/b", "a/b/out"}, nullptr, false, {}, {}},
      {"a file in the middle",
       {"a", "a/b", "a/b/out"},
       "a/b/note.md",
       false,
       {"a/b", "a"},
       {"a/b", "a"}},
      {"the tree moved into place", {"out"}, "out/Hello.md", false, {"out"}, {"out"}},
      {"forgotten", {"a", "a/out"}, nullptr, true, {"a/out", "a"}, {}},
      {"not a chain", {"a/out", "a"}, nullptr, false, {"a/out", "a"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> made;
    for (const std::string& m : c.made) made.push_back((root_ / m).string());
    for (const std::string& m : c.made) fs::create_directories(root_ / m);
    if (c.file != nullptr) std::ofstream(root_ / c.file) << "plaintext";
    exit_cleanup::keep_made(made);
    if (c.forget) exit_cleanup::forget_made();
    testing::internal::CaptureStderr();
    exit_cleanup::remove_kept();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string named;
    for (const std::string& n : c.named)
      named += "ulno-decrypt: could not remove " + (root_ / n).string() + ": Directory not empty\n";
    EXPECT_EQ(err, named) << c.name;
    for (const std::string& m : c.made) {
      const bool stays = std::find(c.stays.begin(), c.stays.end(), m) != c.stays.end();
      EXPECT_EQ(fs::exists(root_ / m), stays) << c.name << ": " << m;
    }
    exit_cleanup::remove_kept();  // once removed, forgotten: nothing more is named
    std::error_code ec;
    for (const std::string& m : c.made) fs::remove_all(root_ / fs::path(m).begin()->string(), ec);
  }
}

using TreeDeathTest = Tree;

TEST_F(TreeDeathTest, AnInternalErrorRemovesTheRecordedFoldersAndStillExits101) {
  const fs::path staging = staged("out.staging-2", 5, root_);
  const fs::path extraction = staged("container", 1, root_);
  EXPECT_EXIT(
      {
        exit_cleanup::install();
        exit_cleanup::keep(Folder::Staging, staging.string());
        exit_cleanup::keep(Folder::Extraction, extraction.string());
        ULNO_UNREACHABLE("broken on purpose");
      },
      testing::ExitedWithCode(101),
      "^ulno-decrypt: internal error at tests/platform/exit_cleanup_test\\.cpp:[0-9]+: broken on "
      "purpose\n$");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(extraction));
}

TEST_F(TreeDeathTest, AnUncaughtExceptionRemovesThemAndStillAborts) {
  const fs::path staging = staged("out.staging-3", 5, root_);
  EXPECT_DEATH(
      {
        exit_cleanup::install();
        exit_cleanup::keep(Folder::Staging, staging.string());
        // As an exception that leaves a thread or a noexcept function ends.
        try {
          throw std::runtime_error("nobody catches this");
        } catch (...) {
          std::terminate();
        }
      },
      "terminate called after throwing an instance of 'std::runtime_error'");
  EXPECT_FALSE(fs::exists(staging));
}

// A recorded folder that cannot go (its parent read-only, the process not
// root) loses everything inside it and is named, with why, after the
// process's own message.
TEST_F(TreeDeathTest, AFolderThatCannotBeRemovedIsNamed) {
  const fs::path parent = root_ / "parent";
  const fs::path staging = parent / "out.staging-4";
  fs::create_directories(staging / "sub");
  std::ofstream(staging / "sub" / "Hello.md") << "plaintext";
  // As root, the child drops to nobody, who must own the tree to empty it.
  // An ordinary user owns it already, and could not give it away.
  if (::geteuid() == 0) {
    for (const fs::path& p :
         {root_, parent, staging, staging / "sub", staging / "sub" / "Hello.md"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  }
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::abort();
        fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
        exit_cleanup::install();
        exit_cleanup::keep(Folder::Staging, staging.string());
        ULNO_UNREACHABLE("broken on purpose");
      },
      testing::ExitedWithCode(101),
      "broken on purpose\nulno-decrypt: could not remove " + staging.string() +
          ": Permission denied\n$");
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(fs::is_empty(staging));
  fs::permissions(parent, fs::perms::owner_all);
}

}  // namespace platform_exit_cleanup_test
}  // namespace ulno::platform
