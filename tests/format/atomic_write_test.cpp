// No-clobber atomic writes: an existing target is never replaced, temporary
// names that are taken are passed over, and nothing but the target remains.
// The final move of a folder onto an empty one, on file systems that refuse
// it or cannot flush the parent.
#include "format/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>

#include "base/concat.hpp"
#include "base/secret.hpp"
#include "platform/cancel.hpp"
#include "platform/process.hpp"
#include "support/refuse_call.hpp"

namespace ulno_format::atomic_write {
namespace format_atomic_write_test {

namespace stdfs = std::filesystem;
using ulno::base::as_bytes;
using ulno::platform::IoKind;

class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "atomic-write-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void touch(const std::string& p, std::string_view text = "old") {
    std::ofstream(p, std::ios::binary) << text;
  }
  // The temporary name that the attempt taking counter value n uses.
  std::string temp_for(const std::string& target, std::uint64_t n) const {
    return path(target) + "." + std::to_string(ulno::platform::process_id()) + "-" +
           std::to_string(n) + ".tmp";
  }

  stdfs::path dir_;
};

TEST_F(AtomicWrite, WritesExactBytesAndLeavesNoTemporaryFile) {
  for (std::string_view text : {"# Plan\n", ""}) {
    const std::string target = path(text.empty() ? "empty.md" : "Plan.md");
    ASSERT_TRUE(atomic_write_unclobbered_inner(target, as_bytes(text)));
    EXPECT_EQ(read(target), text);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"Plan.md", "empty.md"}));
}

TEST_F(AtomicWrite, NeverReplacesAnExistingTarget) {
  touch(path("Plan.md"));
  stdfs::create_directory(dir_ / "folder.md");
  stdfs::create_symlink("Plan.md", dir_ / "link.md");
  for (const char* name : {"Plan.md", "folder.md", "link.md"}) {
    auto r = atomic_write_unclobbered_inner(path(name), as_bytes("new"));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, IoKind::AlreadyExists) << name;
  }
  EXPECT_EQ(read(path("Plan.md")), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"Plan.md", "folder.md", "link.md"}));

  // The same name written twice in one run: the second write fails.
  ASSERT_TRUE(atomic_write_unclobbered_inner(path("Once.md"), as_bytes("1")));
  auto again = atomic_write_unclobbered_inner(path("Once.md"), as_bytes("2"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(read(path("Once.md")), "1");
}

TEST_F(AtomicWrite, TakenTemporaryNamesAreSkipped) {
  const std::uint64_t next = UNCLOBBERED_TEMP_COUNTER.load();
  touch(temp_for("a.md", next), "left over");
  touch(temp_for("a.md", next + 1), "left over");
  ASSERT_TRUE(atomic_write_unclobbered_inner(path("a.md"), as_bytes("fresh")));
  EXPECT_EQ(read(path("a.md")), "fresh");
  EXPECT_EQ(UNCLOBBERED_TEMP_COUNTER.load(), next + 3);
  // The left-over files are not touched.
  EXPECT_EQ(read(temp_for("a.md", next)), "left over");
  EXPECT_EQ(names().size(), 3u);
}

// A target name near the 255-byte limit keeps its name; its temporary name
// is cut to fit and still moves on past a left-over one.
TEST_F(AtomicWrite, LongTargetNamesGetShortenedTemporaryNames) {
  const std::string target = path(std::string(252, 'n'));
  const std::uint64_t next = UNCLOBBERED_TEMP_COUNTER.load();
  const std::string left_over = ulno::platform::with_name_suffix(
      target, ulno::base::concat(".", std::to_string(ulno::platform::process_id()), "-",
                                 std::to_string(next), ".tmp"));
  touch(left_over, "left over");
  ASSERT_TRUE(atomic_write_unclobbered_inner(target, as_bytes("long")));
  EXPECT_EQ(read(target), "long");
  EXPECT_EQ(read(left_over), "left over");
  EXPECT_EQ(UNCLOBBERED_TEMP_COUNTER.load(), next + 2);
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(AtomicWrite, SixteenTakenTemporaryNamesFail) {
  const std::uint64_t next = UNCLOBBERED_TEMP_COUNTER.load();
  for (std::uint64_t n = next; n < next + 16; ++n) touch(temp_for("b.md", n));
  auto r = atomic_write_unclobbered_inner(path("b.md"), as_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(r.error().message(),
            "could not allocate a collision-free temp name at the export destination");
  EXPECT_FALSE(stdfs::exists(dir_ / "b.md"));
  EXPECT_EQ(names().size(), 16u);
}

TEST_F(AtomicWrite, OtherCreateFailuresAreReturnedUnchanged) {
  auto r = atomic_write_unclobbered_inner(path("missing/c.md"), as_bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error, ENOENT);
}

TEST_F(AtomicWrite, FinalizeRenamesAFolderOntoAnEmptyFolder) {
  stdfs::create_directory(dir_ / "staging");
  touch(path("staging/x.md"), "x");
  stdfs::create_directory(dir_ / "dest");
  auto done = finalize_atomic(path("staging"), path("dest"));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->parent_unflushed);
  EXPECT_EQ(read(path("dest/x.md")), "x");
  EXPECT_FALSE(stdfs::exists(dir_ / "staging"));

  // A folder with something in it is not replaced.
  stdfs::create_directory(dir_ / "staging2");
  auto r = finalize_atomic(path("staging2"), path("dest"));
  ASSERT_FALSE(r);
  EXPECT_EQ(read(path("dest/x.md")), "x");
}

// A file system that will not rename a folder onto an existing one (FAT
// through FUSE: EPERM; shares with Windows' rules: EEXIST, ENOTEMPTY,
// EACCES): the refusal comes back as it came, and the empty folder at the
// target is the one that stood there, beside the whole source.
TEST_F(AtomicWrite, FinalizeHandsBackARefusedRenameAndLeavesTheTargetFolder) {
  const std::string root = stdfs::canonical(dir_).string();
  for (const int error : {EPERM, EEXIST, ENOTEMPTY, EACCES}) {
    const std::string at = root + "/" + std::to_string(error);
    SCOPED_TRACE(at);
    stdfs::create_directories(at + "/staging");
    touch(at + "/staging/x.md", "x");
    stdfs::create_directory(at + "/dest");
    struct stat before {};
    ASSERT_EQ(::stat((at + "/dest").c_str(), &before), 0);
    const ulno_test::RefuseCall refuse("rename-onto-folder", at, error);
    auto done = finalize_atomic(at + "/staging", at + "/dest");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().os_error, error);
    struct stat after {};
    ASSERT_EQ(::stat((at + "/dest").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(stdfs::is_empty(at + "/dest"));
    EXPECT_EQ(read(at + "/staging/x.md"), "x");
  }
}

// Once the folder stands at the target, a parent that cannot be flushed
// fails nothing: the reason is handed back, and the folder stays.
TEST_F(AtomicWrite, FinalizeHandsBackAParentItCouldNotFlush) {
  const std::string root = stdfs::canonical(dir_).string();
  stdfs::create_directory(dir_ / "staging");
  touch(path("staging/x.md"), "x");
  const ulno_test::RefuseCall refuse("fsync-dir", root, EIO);
  auto done = finalize_atomic(root + "/staging", root + "/dest");
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(done->parent_unflushed);
  EXPECT_EQ(done->parent_unflushed->os_error, EIO);
  EXPECT_EQ(read(path("dest/x.md")), "x");
}

// Pieces of every size, small ones gathered and large ones written from
// where they stand, past the size from which the file goes to the disk as
// it is written: the file holds them in order.
TEST_F(AtomicWrite, AStreamedWriteHoldsItsPiecesInOrder) {
  std::string want;
  auto w = StreamedWrite::begin(path("long.md"));
  ASSERT_TRUE(w);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{0}, std::size_t{100}, StreamedWrite::kGatherBytes - 1,
        StreamedWrite::kGatherBytes, StreamedWrite::kWritePiece * 2 + 3, std::size_t{7}}) {
    const std::string piece(size, static_cast<char>('a' + want.size() % 26));
    want += piece;
    ASSERT_TRUE(w->write(piece));
  }
  EXPECT_EQ(names().size(), 1u);  // the temporary file
  ASSERT_TRUE(w->finish());
  EXPECT_TRUE(read(path("long.md")) == want);
  EXPECT_EQ(names(), (std::set<std::string>{"long.md"}));
}

// A raised cancel flag fails the next write to the file with ECANCELED,
// and every one after it; a write given up, or left as an exception
// passes, leaves nothing.
TEST_F(AtomicWrite, AStreamedWriteStopsWhenCancelledAndLeavesNothing) {
  {
    auto w = StreamedWrite::begin(path("stopped.md"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::string(10, 'x')));
    ulno::platform::request_cancel();
    const auto stopped = w->write(std::string(StreamedWrite::kGatherBytes, 'y'));
    ulno::platform::withdraw_cancel_request();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(is_cancelled(stopped.error()));
    EXPECT_FALSE(w->finish());
  }
  {
    auto w = StreamedWrite::begin(path("given up.md"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::string(StreamedWrite::kGatherBytes * 3, 'z')));
  }
  try {
    auto w = StreamedWrite::begin(path("thrown.md"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("partly"));
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_TRUE(names().empty());
}

}  // namespace format_atomic_write_test
}  // namespace ulno_format::atomic_write
