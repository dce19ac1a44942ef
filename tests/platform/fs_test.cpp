// The POSIX file layer: path text, metadata with and without following
// links, listings with raw (non-UTF-8) names, exclusive creation, whole-file
// round trips and bounded reads, reads below a folder that refuse links and
// anything but regular files, folder creation and link-safe tree removal,
// modification times, folder flushes on file systems that do not support
// them, and the texts of I/O errors.
#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/name_limit.hpp"
#include "platform/process.hpp"
#include "support/refuse_call.hpp"

namespace ulno::platform {
namespace platform_fs_test {

using namespace std::string_view_literals;

// Views the string's bytes as unsigned bytes without copying, so the span is valid only while the
// string's storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Copies byte for byte into a std::string, so raw bytes such as 0xFF survive and comparisons
// against literals are exact.
std::string text_of(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

// A fresh folder under the temporary folder, removed with everything in it.
class FsTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, which is why it gets the string's writable buffer; if it
  // fails the assert ends SetUp with root_ still empty.
  void SetUp() override {
    std::string tmpl = join(temp_dir(), "ulno-fs-test-XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    root_ = tmpl;
  }
  // An empty root_ means SetUp never made a folder; a failed removal is ignored so tear-down
  // itself never fails a test.
  void TearDown() override {
    if (!root_.empty()) (void)remove_tree(root_);
  }
  Path at(std::string_view name) const { return join(root_, name); }
  // Creates exclusively, so a helper call on a name that already exists fails rather than
  // overwriting; a failed ASSERT here leaves only this helper, and the test body carries on.
  void write(const Path& p, std::string_view content) {
    auto f = File::create(p, File::Create::Exclusive, 0644);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_TRUE(f->write_all(bytes_of(content)).has_value());
    ASSERT_TRUE(f->close().has_value());
  }

  Path root_;
};

// A slash is added only between a non-empty first part that does not already end in one and the
// second, so an empty second part still yields "a/".
TEST(PathText, JoinParentFileName) {
  const struct {
    std::string_view a, b, joined;
  } joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}, {"/", "b", "/b"}, {"a", "", "a/"},
  };
  for (const auto& c : joins) EXPECT_EQ(join(c.a, c.b), c.joined) << c.a << " + " << c.b;

  // Trailing and doubled slashes are ignored; "/" and "" have no parent at all (nullopt), while a
  // relative single name has an empty parent, keeping "no parent" apart from "the current folder".
  const struct {
    std::string_view path;
    std::optional<std::string_view> parent;
    std::string_view name;
  } cases[] = {
      {"/a/b", "/a"sv, "b"},
      {"/a/b/", "/a"sv, "b"},
      {"/a//b", "/a"sv, "b"},
      {"/a", "/"sv, "a"},
      {"/", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"name", ""sv, "name"},  // a relative single component: empty parent
      {"a/b", "a"sv, "b"},
      {"/a/..", "/a"sv, ""},  // ".." names no entry of its own
      {"/a/\xff\xfe", "/a"sv, "\xff\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
  }
}

// The name is cut so that name plus suffix fits the limit. With the default limit, 252 'a's and an
// 11-byte suffix keep 244 bytes, for 244 + 11 = 255; 245 'b's and a 10-byte suffix fit exactly and
// are not cut; a trailing slash is dropped before the suffix goes on.
TEST(PathText, NameSuffixCutsTheNameToFit) {
  const std::string a252(252, 'a');
  // Built from whole two-byte characters, so any cut at an odd byte count would split one.
  std::string e252;  // U+00E9, two bytes each
  while (e252.size() < 252) e252 += "\xc3\xa9";
  // With a limit of 143, 143 - 11 = 132 bytes stay; with a 10-byte suffix 133 would split a
  // character, so it too keeps 132.
  const struct {
    std::string path, suffix, expected;
    std::size_t limit = kMaxNameBytes;
  } cases[] = {
      {"/d/Plan.md", ".4711-9.tmp", "/d/Plan.md.4711-9.tmp"},
      {"out/", ".staging-7", "out.staging-7"},
      {"/d/" + std::string(245, 'b'), "0123456789", "/d/" + std::string(245, 'b') + "0123456789"},
      {"/d/" + a252, ".4711-9.tmp", "/d/" + a252.substr(0, 244) + ".4711-9.tmp"},
      {a252, ".4711-9.tmp", a252.substr(0, 244) + ".4711-9.tmp"},
      {"/d/" + e252, ".4711-9.tmp", "/d/" + e252.substr(0, 244) + ".4711-9.tmp"},
      // 245 bytes would split the 123rd character: its first byte goes too.
      {"/d/" + e252, ".471-9.tmp", "/d/" + e252.substr(0, 244) + ".471-9.tmp"},
      // A file system's own, shorter limit.
      {"/d/" + a252, ".4711-9.tmp", "/d/" + a252.substr(0, 132) + ".4711-9.tmp", 143},
      {"/d/" + e252, ".471-9.tmp", "/d/" + e252.substr(0, 132) + ".471-9.tmp", 143},
      {"/d/Plan.md", ".4711-9.tmp", "/d/Plan.md.4711-9.tmp", 143},
  };
  for (const auto& c : cases) {
    const Path got = with_name_suffix(c.path, c.suffix, c.limit);
    EXPECT_EQ(got, c.expected) << c.path.size() << " + " << c.suffix << " within " << c.limit;
    // Checked for every case apart from the expected text: the resulting name never exceeds the
    // limit it was given.
    EXPECT_LE(file_name(got).size(), c.limit);
  }
}

// A path is below itself, and trailing or doubled slashes are ignored; "/ab" is not below "/a",
// because only whole components match, and a relative path never lies below an absolute root.
TEST(PathText, StartsWithComparesWholeComponents) {
  const struct {
    std::string_view path, root;
    bool below;
  } cases[] = {
      {"/a/b", "/a", true},     {"/a", "/a", true},       {"/a/", "/a", true},
      {"/a", "/a/", true},      {"/a//b/", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/ab", "/a", false},     {"/a", "/a/b", false},    {"/b/a", "/a", false},
      {"/anything", "/", true}, {"a/b", "/a", false},     {"a/b", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_starts_with(c.path, c.root), c.below) << c.path << " under " << c.root;
  }
}

// An errno error takes the system's own text, a detail given with a kind becomes the whole
// message, and each kind has a non-empty text even without a detail.
TEST(IoErrorText, OsTextThenDetailThenKind) {
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory");
  EXPECT_EQ(IoError::from_errno(ENOSPC).message(), "No space left on device");
  EXPECT_EQ(IoError::of_kind(IoKind::InvalidData, "stream did not contain valid UTF-8").message(),
            "stream did not contain valid UTF-8");
  for (IoKind k : {IoKind::AlreadyExists, IoKind::WriteZero, IoKind::StorageFull,
                   IoKind::UnexpectedEof, IoKind::InvalidData, IoKind::Other}) {
    EXPECT_FALSE(IoError::of_kind(k).message().empty());
  }
}

TEST_F(FsTest, ExclusiveCreateWriteReadRoundTrip) {
  const Path p = at("note.md");
  write(p, "first");
  // The second exclusive creation of the same name must fail with EEXIST, leaving "first" in
  // place.
  auto again = File::create(p, File::Create::Exclusive, 0644);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_error, EEXIST);
  auto read = read_file(p);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(text_of(*read), "first");

  {  // Truncate replaces the content; a large buffer crosses read chunks.
    auto f = File::create(p, File::Create::Truncate, 0644);
    ASSERT_TRUE(f.has_value());
    const std::string big(300'000, 'x');
    ASSERT_TRUE(f->write_all(bytes_of(big)).has_value());
    ASSERT_TRUE(f->sync().has_value());
    ASSERT_TRUE(f->close().has_value());
    EXPECT_EQ(read_file(p)->size(), big.size());
  }

  auto f = File::open_read(p);
  ASSERT_TRUE(f.has_value());
  // seek_end and seek both return the resulting offset: the end is the full 300,000 bytes.
  EXPECT_EQ(f->seek_end().value(), 300'000u);
  EXPECT_EQ(f->seek(299'998).value(), 299'998u);
  std::uint8_t two[2];
  EXPECT_TRUE(f->read_exact(two).has_value());
  std::uint8_t one[1];
  // Two bytes remain, so one more read of one byte after them hits the end: UnexpectedEof with
  // os_error 0 tells a short file apart from a failing system call.
  auto eof = f->read_exact(one);
  ASSERT_FALSE(eof.has_value());
  EXPECT_EQ(eof.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(eof.error().os_error, 0);

  // Missing files give ENOENT both for reading and for writing an existing file, which never
  // creates one.
  EXPECT_EQ(read_file(at("missing")).error().os_error, ENOENT);
  EXPECT_EQ(File::open_write_existing(at("missing")).error().os_error, ENOENT);
}

// With no_follow set, a link as the final component is refused with ELOOP before any truncation,
// as the unchanged target proves.
TEST_F(FsTest, CreateRefusesFinalLinkWhenAsked) {
  write(at("target"), "t");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  auto f = File::create(at("link"), File::Create::Truncate, 0644, /*no_follow=*/true);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().os_error, ELOOP);
  EXPECT_EQ(text_of(*read_file(at("target"))), "t");
}

// read_whole_within has an outer result for I/O failures and an inner optional that is empty when
// the file is longer than max: 10 bytes fit a bound of 10 or 11 but not 9 or 0.
TEST_F(FsTest, BoundedReads) {
  write(at("ten"), "0123456789");
  const struct {
    std::size_t max;
    std::optional<std::string> whole;
    std::string prefix;
  } cases[] = {{10, "0123456789", "0123456789"},
               {11, "0123456789", "0123456789"},
               {9, std::nullopt, "012345678"},
               {0, std::nullopt, ""}};
  for (const auto& c : cases) {
    auto f = File::open_regular(at("ten"));
    ASSERT_TRUE(f.has_value());
    auto whole = f->read_whole_within(c.max);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole ? std::optional(text_of(**whole)) : std::nullopt, c.whole) << c.max;
    // A fresh handle, because the first read has already moved the offset; read_up_to returns the
    // first max bytes whatever the file's length.
    auto g = File::open_regular(at("ten"));
    EXPECT_EQ(text_of(*g->read_up_to(c.max)), c.prefix) << c.max;
  }
  // Nothing is reserved or read for a file over the bound.
  {
    auto big = File::create(at("sparse"), File::Create::Exclusive, 0644);
    // ftruncate makes a sparse file of 2^40 bytes that holds no written data.
    ASSERT_EQ(::ftruncate(big->fd(), off_t{1} << 40), 0);
  }
  auto f = File::open_regular(at("sparse"));
  EXPECT_EQ(f->size().value(), std::uint64_t{1} << 40);
  auto whole = f->read_whole_within(1 << 20);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->has_value());
  // The offset is still 0, so the size was checked before anything was read.
  EXPECT_EQ(::lseek(f->fd(), 0, SEEK_CUR), 0);
}

// Opening never blocks and takes only regular files; below a Dir, a link is
// refused where a file or a folder is asked for, while the Dir itself may be
// opened through one.
TEST_F(FsTest, OpeningRefusesLinksAndSpecialFiles) {
  ASSERT_EQ(::mkdir(at("vault").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(at("vault/notes").c_str(), 0700), 0);
  write(at("vault/notes/a.uln"), "note");
  write(at("outside"), "secret");
  ASSERT_EQ(::symlink(at("outside").c_str(), at("vault/notes/link.uln").c_str()), 0);
  ASSERT_EQ(::symlink(at("vault/notes").c_str(), at("vault/linked-notes").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("vault/notes/fifo.uln").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(at("vault").c_str(), at("vault-link").c_str()), 0);

  // The Dir may be reached through a link; only what is opened below it refuses one.
  auto vault = Dir::open(at("vault-link"));
  ASSERT_TRUE(vault.has_value());
  auto notes = vault->open_dir("notes");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(text_of(*notes->open_file("a.uln")->read_up_to(100)), "note");
  // The listing counts every entry, the link and the FIFO included: a.uln, link.uln and fifo.uln.
  EXPECT_EQ(notes->list()->size(), 3u);
  EXPECT_EQ(notes->entry_type("a.uln"), FileType::Regular);
  EXPECT_EQ(notes->entry_type("link.uln"), FileType::Symlink);
  EXPECT_EQ(notes->entry_type("fifo.uln"), FileType::Other);
  EXPECT_EQ(notes->entry_type("missing.uln").error().os_error, ENOENT);

  // The link inside the Dir is refused with ELOOP, although its target is a readable regular file.
  EXPECT_EQ(notes->open_file("link.uln").error().os_error, ELOOP);
  EXPECT_EQ(notes->open_file("missing.uln").error().os_error, ENOENT);
  const auto not_regular = [](const IoResult<File>& f) {
    return !f && f.error().kind == IoKind::Other && f.error().message() == "not a regular file";
  };
  EXPECT_TRUE(not_regular(notes->open_file("fifo.uln")));
  // The link to notes is refused as a folder, just as the missing one is.
  EXPECT_FALSE(vault->open_dir("linked-notes").has_value());
  EXPECT_FALSE(vault->open_dir("absent").has_value());

  // Opening by path also refuses a FIFO, a device and a folder with the same "not a regular file"
  // error.
  EXPECT_TRUE(not_regular(File::open_regular(at("vault/notes/fifo.uln"))));
  EXPECT_TRUE(not_regular(File::open_regular("/dev/null")));
  EXPECT_TRUE(not_regular(File::open_regular(at("vault"))));
  EXPECT_EQ(text_of(*read_file(at("vault/notes/link.uln"))), "secret");  // a path follows links
}

// Writes to /dev/full fail with ENOSPC; the test is skipped on systems without that device.
TEST(FileOnFullDevice, WriteFailureCarriesErrno) {
  auto f = File::open_write_existing("/dev/full");
  if (!f) GTEST_SKIP() << "/dev/full not available";
  auto r = f->write_all(bytes_of("data"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_error, ENOSPC);
}

// The name's raw bytes come back from the listing unchanged and can be used again to reach the
// file.
TEST_F(FsTest, NonUtf8NameRoundTrips) {
  const std::string name = "\xff\xfe";
  write(at(name), "raw name");
  auto list = list_dir(root_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, name);
  EXPECT_EQ((*list)[0].type, FileType::Regular);
  EXPECT_EQ(text_of(*read_file(join(root_, (*list)[0].name))), "raw name");
}

TEST_F(FsTest, ListingAndMetadataDistinguishLinks) {
  write(at("file"), "x");
  ASSERT_TRUE(create_dir(at("dir"), 0755).has_value());
  // A relative link target, resolved against the folder that holds the link.
  ASSERT_EQ(::symlink("file", at("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

  auto list = list_dir(root_);
  ASSERT_TRUE(list.has_value());
  // The listing's order is not fixed, so it is sorted by name before the comparison.
  std::sort(list->begin(), list->end(), [](auto& a, auto& b) { return a.name < b.name; });
  // The listing never follows links: both the working and the dangling link are reported as
  // Symlink, and the FIFO as Other.
  const std::vector<std::pair<std::string, FileType>> want = {
      {"dangling", FileType::Symlink}, {"dir", FileType::Directory}, {"fifo", FileType::Other},
      {"file", FileType::Regular},     {"link", FileType::Symlink},
  };
  ASSERT_EQ(list->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*list)[i].name, want[i].first);
    EXPECT_EQ((*list)[i].type, want[i].second) << want[i].first;
  }

  const struct {
    std::string_view name;
    std::optional<FileType> no_follow, follow;  // nullopt: ENOENT
  } cases[] = {
      {"file", FileType::Regular, FileType::Regular},
      {"dir", FileType::Directory, FileType::Directory},
      {"link", FileType::Symlink, FileType::Regular},
      {"dangling", FileType::Symlink, std::nullopt},
      {"absent", std::nullopt, std::nullopt},
  };
  // Without following, each link is itself a Symlink; following, the working one is Regular and
  // the dangling one gives ENOENT, just as an absent name does either way.
  for (const auto& c : cases) {
    for (bool follow : {false, true}) {
      const auto want_type = follow ? c.follow : c.no_follow;
      auto got = file_type(at(c.name), follow);
      if (want_type) {
        EXPECT_EQ(got, *want_type) << c.name << " follow=" << follow;
      } else {
        ASSERT_FALSE(got.has_value()) << c.name << " follow=" << follow;
        EXPECT_EQ(got.error().os_error, ENOENT);
      }
    }
  }

  // dir_has_entries reports true or false for a folder and ENOTDIR for a regular file.
  EXPECT_EQ(dir_has_entries(root_), true);
  EXPECT_EQ(dir_has_entries(at("dir")), false);
  EXPECT_EQ(dir_has_entries(at("file")).error().os_error, ENOTDIR);
  EXPECT_EQ(list_dir(at("absent")).error().os_error, ENOENT);
}

TEST_F(FsTest, CreateDirAllMakesEachLevelWithTheMode) {
  // Intermediate levels are checked as well as the last, so each one must get 0700 rather than a
  // default mode; the umask is restored afterwards.
  const mode_t old_mask = ::umask(022);
  const Path deep = at("a/b//c/");
  EXPECT_TRUE(create_dir_all(deep, 0700).has_value());
  EXPECT_TRUE(create_dir_all(deep, 0700).has_value());  // existing folders are fine
  for (std::string_view p : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(::stat(at(p).c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  ::umask(old_mask);

  write(at("plain"), "");
  // Unlike a repeat call on folders, a regular file in place of the folder gives EEXIST and one on
  // the way down gives ENOTDIR; create_dir alone refuses an existing folder with EEXIST.
  EXPECT_EQ(create_dir_all(at("plain"), 0755).error().os_error, EEXIST);
  EXPECT_EQ(create_dir_all(at("plain/sub"), 0755).error().os_error, ENOTDIR);
  EXPECT_EQ(create_dir(at("a"), 0755).error().os_error, EEXIST);
  // A link to a folder counts as a folder.
  ASSERT_EQ(::symlink(at("a").c_str(), at("to-a").c_str()), 0);
  EXPECT_TRUE(create_dir_all(at("to-a/new"), 0755).has_value());
  EXPECT_EQ(file_type(at("a/new"), false), FileType::Directory);
}

// What a call made, outermost first: never a folder that was there, and
// the levels made before a later one failed.
TEST_F(FsTest, CreateDirAllRecordsTheFoldersItMade) {
  // Each call appends only the levels it made itself, outermost first, so a caller can undo
  // exactly those.
  std::vector<Path> made;
  ASSERT_TRUE(create_dir_all(at("m/n/o"), 0700, &made).has_value());
  EXPECT_EQ(made, (std::vector<Path>{at("m"), at("m/n"), at("m/n/o")}));
  made.clear();
  ASSERT_TRUE(create_dir_all(at("m/n/o/p"), 0700, &made).has_value());
  EXPECT_EQ(made, std::vector<Path>{at("m/n/o/p")});
  made.clear();
  ASSERT_TRUE(create_dir_all(at("m/n"), 0700, &made).has_value());
  EXPECT_TRUE(made.empty());
  const std::string too_long(kMaxNameBytes + 1, 'x');
  // r and r/s are made before the over-long last name fails with ENAMETOOLONG, and made lists both
  // so they can be removed.
  EXPECT_EQ(create_dir_all(at("r/s/" + too_long), 0700, &made).error().os_error, ENAMETOOLONG);
  EXPECT_EQ(made, (std::vector<Path>{at("r"), at("r/s")}));

  // remove_empty_dir refuses a folder with content with ENOTEMPTY.
  EXPECT_EQ(remove_empty_dir(at("m/n/o")).error().os_error, ENOTEMPTY);
  EXPECT_TRUE(remove_empty_dir(at("m/n/o/p")).has_value());
  EXPECT_EQ(file_type(at("m/n/o/p"), false).error().os_error, ENOENT);
}

TEST_F(FsTest, RemoveTreeNeverFollowsLinks) {
  const Path outside = at("outside");
  ASSERT_TRUE(create_dir(outside, 0755).has_value());
  write(join(outside, "keep.txt"), "keep");

  const Path tree = at("tree");
  ASSERT_TRUE(create_dir_all(join(tree, "x/y"), 0755).has_value());
  write(join(tree, "x/y/file"), "1");
  write(join(tree, "top"), "2");
  ASSERT_EQ(::symlink(outside.c_str(), join(tree, "x/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink(join(outside, "keep.txt").c_str(), join(tree, "to-file").c_str()), 0);
  ASSERT_TRUE(create_dir(join(tree, "x/empty"), 0700).has_value());

  // Links inside the tree are removed as links: the folder and file they point to outside keep
  // their content.
  ASSERT_TRUE(remove_tree(tree).has_value());
  EXPECT_EQ(file_type(tree, false).error().os_error, ENOENT);
  EXPECT_EQ(text_of(*read_file(join(outside, "keep.txt"))), "keep");

  // A link given as the tree itself is removed, not its target.
  ASSERT_EQ(::symlink(outside.c_str(), at("link-top").c_str()), 0);
  ASSERT_TRUE(remove_tree(at("link-top")).has_value());
  EXPECT_EQ(file_type(at("link-top"), false).error().os_error, ENOENT);
  EXPECT_EQ(text_of(*read_file(join(outside, "keep.txt"))), "keep");

  // An absent path gives ENOENT and a regular file ENOTDIR: remove_tree takes a folder or a link
  // as its top.
  EXPECT_EQ(remove_tree(at("absent")).error().os_error, ENOENT);
  EXPECT_EQ(remove_tree(join(outside, "keep.txt")).error().os_error, ENOTDIR);
}

TEST_F(FsTest, SetMtimeLeavesAccessTime) {
  const Path p = at("timed");
  write(p, "t");
  // Both times are first set to known values, so the check below can show the access time was left
  // alone.
  const struct timespec both[2] = {{1'000'000'000, 111}, {1'000'000'000, 111}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), both, 0), 0);

  auto f = File::open_write_existing(p);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->set_mtime(1'700'000'000, 123'456'789).has_value());
  // A nanosecond count of 1,000,000,000 is out of range and is refused with EINVAL.
  EXPECT_EQ(f->set_mtime(0, 1'000'000'000).error().os_error, EINVAL);
  ASSERT_TRUE(f->close().has_value());

  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_atim.tv_nsec, 111);
}

TEST_F(FsTest, CanonicalizeRenameRemoveSync) {
  ASSERT_TRUE(create_dir(at("real"), 0755).has_value());
  ASSERT_EQ(::symlink(at("real").c_str(), at("alias").c_str()), 0);
  // The canonical form resolves the link, so "alias/../alias/." must come out as real's own path.
  const Path real = canonicalize(at("real")).value();
  EXPECT_EQ(canonicalize(join(at("alias"), "../alias/.")).value(), real);
  EXPECT_EQ(canonicalize(at("absent")).error().os_error, ENOENT);

  write(at("from"), "moved");
  // Renames into another folder; a second rename of the same, now absent, source gives ENOENT.
  ASSERT_TRUE(rename(at("from"), join(at("real"), "to")).has_value());
  EXPECT_EQ(text_of(*read_file(join(real, "to"))), "moved");
  EXPECT_EQ(rename(at("from"), at("x")).error().os_error, ENOENT);

  EXPECT_TRUE(sync_dir(real).has_value());
  EXPECT_EQ(sync_dir(at("absent")).error().os_error, ENOENT);

  // Removing the same file twice: the second time ENOENT.
  ASSERT_TRUE(remove_file(join(real, "to")).has_value());
  EXPECT_EQ(remove_file(join(real, "to")).error().os_error, ENOENT);
}

// A folder flush the file system does not support (EINVAL, as a FUSE file
// system without one answers) counts as done; every other failure of it is
// still a failure.
TEST_F(FsTest, SyncDirTakesAnUnsupportedFolderFlushAsDone) {
  ASSERT_TRUE(create_dir(at("d"), 0755).has_value());
  // The fixture's refusals are given the canonical root path.
  const Path root = canonicalize(root_).value();
  const struct {
    int refused;
    int want;  // 0: done
  } cases[] = {{EINVAL, 0}, {EIO, EIO}, {ENOSPC, ENOSPC}, {EROFS, EROFS}};
  for (const auto& c : cases) {
    // While this object lives, flushing a folder below root fails with the refused errno; each
    // case makes its own.
    const ulno_test::RefuseCall refuse("fsync-dir", root, c.refused);
    const auto synced = sync_dir(at("d"));
    if (c.want == 0) {
      EXPECT_TRUE(synced.has_value()) << c.refused << ": " << synced.error().message();
    } else {
      ASSERT_FALSE(synced.has_value()) << c.refused;
      EXPECT_EQ(synced.error().os_error, c.want);
    }
  }
}

// The file-name limit as the file system reports it (here the fixture):
// one shorter than 255 bytes as it is, 255 for one of 255 or more, for an
// answer too short for the export's own names (0 where it does not say),
// and for a query that fails.
TEST_F(FsTest, NameLimitIsTheFileSystemsWhereItMakesSense) {
  // A reported limit between kMinNameLimit and 255 is used as it is; above 255, below
  // kMinNameLimit or 0 gives 255: 143 stays 143, 1024 becomes 255, 12 becomes 255.
  const Path root = canonicalize(root_).value();
  const struct {
    std::size_t reported, want;
  } cases[] = {{143, 143}, {251, 251},  {kMinNameLimit, kMinNameLimit}, {254, 254},
               {255, 255}, {1024, 255}, {kMinNameLimit - 1, 255},       {12, 255},
               {0, 255}};
  for (const auto& c : cases) {
    const ulno_test::RefuseCall fs(ulno_test::long_names_environment(root, c.reported, 255));
    EXPECT_EQ(name_limit(root), c.want) << c.reported;
  }
  const ulno_test::RefuseCall fs(ulno_test::long_names_environment(root, 143, 143));
  // A query on an absent path fails, and the limit falls back to kMaxNameBytes.
  EXPECT_EQ(name_limit(at("absent")), kMaxNameBytes);
}

// The longest name taken, where the file system (the fixture) may take
// fewer bytes than it reports: found down to the shortest limit there is,
// left at the reported one when the refusal is not one of length, and
// nothing left behind. The folder's path does not count: names of 255
// bytes are taken in a folder whose path leaves no room for them in a
// path of 4,095 bytes.
TEST_F(FsTest, NameLimitTakenIsTheLongestNameMade) {
  // The fixture reports one limit and refuses names longer than another: reported 189 with 175
  // enforced gives 175; an enforced 20 still gives kMinNameLimit, the floor; an EACCES refusal
  // leaves the reported 189.
  const Path root = canonicalize(root_).value();
  const struct {
    std::size_t reported, enforced, want;
    int error = ENAMETOOLONG;
  } cases[] = {
      {255, 255, 255},          {143, 143, 143},         {189, 175, 175},
      {255, 200, 200},          {255, 254, 254},         {255, kMinNameLimit, kMinNameLimit},
      {143, 20, kMinNameLimit}, {189, 175, 189, EACCES},
  };
  for (const auto& c : cases) {
    const ulno_test::RefuseCall fs(
        ulno_test::long_names_environment(root, c.reported, c.enforced, c.error));
    EXPECT_EQ(name_limit_taken(root, c.reported), c.want) << c.reported << "/" << c.enforced;
    // Every trial name is removed again, so the folder stays empty after each case.
    EXPECT_EQ(list_dir(root).value().size(), 0u);
  }
  Path deep = root;
  while (deep.size() < kMaxPathBytes - 300) deep = join(deep, std::string(200, 'd'));
  ASSERT_TRUE(create_dir_all(deep, 0700).has_value());
  EXPECT_EQ(name_limit_taken(deep, kMaxNameBytes), kMaxNameBytes);
  EXPECT_EQ(list_dir(deep).value().size(), 0u);
  // Unlike name_limit, a probe in an absent folder returns an error rather than a fallback.
  EXPECT_FALSE(name_limit_taken(at("absent"), kMaxNameBytes).has_value());
}

}  // namespace platform_fs_test
}  // namespace ulno::platform
