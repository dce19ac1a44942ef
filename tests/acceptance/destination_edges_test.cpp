// Edges of the destination and of the tree's names, seen from outside: an
// existing destination folder, a destination inside the vault, a cloud folder
// spelled with "." or ".." parts or through a link, undecodable
// items that share a raw name, snapshot names that are not UTF-8 or hold
// control characters, a note folder whose name is also a note's file
// name, a parent made read-only while the export runs, a final move the
// file system refuses, and folders that cannot be flushed or read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "acceptance/slow_notes.hpp"
#include "acceptance/tool_runner.hpp"
#include "base/hex.hpp"
#include "support/prefs_json.hpp"
#include "support/refuse_call.hpp"
#include "support/sealer.hpp"

namespace acceptance_destination_edges_test {

using namespace ulno_accept;
using ulno_test::ItemKind;
using ulno_test::SealedVault;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;
using Tree = std::map<std::string, std::string>;

// The refusal may come before the slow key derivation or after it.
void expect_export_failure(const ToolRun& r, std::string_view message) {
  const std::string line = "ulno-decrypt: export failed: " + std::string(message) + "\n";
  EXPECT_TRUE(r.err == line || r.err == std::string(kDerivingDone) + line) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

TEST(AcceptanceEdges, ExistingEmptyFolderIsReplacedNonEmptyIsRefused) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);

  const fs::path empty = s.root / "empty";
  fs::create_directory(empty);
  const ToolRun ok = run_tool(s, {vault, empty}, password_line(v).span());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, closing(empty));
  EXPECT_EQ(tree(empty), (Tree{{"Hello.md", std::string(kHelloNote)}}));

  // A second run into the finished tree, and a folder of the user's own.
  const fs::path mine = s.root / "mine";
  write_text(mine / "keep.txt", "mine\n");
  for (const fs::path& dest : {empty, mine}) {
    const Tree before = tree(dest);
    const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
    expect_export_failure(r, "destination already exists");
    EXPECT_EQ(tree(dest), before);
  }
  EXPECT_TRUE(leftovers(s.root).empty());
}

TEST(AcceptanceEdges, DestinationInsideTheVaultCreatesNothingThere) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  fs::create_directory_symlink(vault, s.root / "link");
  const Tree before = tree(vault);
  for (const fs::path& dest :
       {vault / "out", vault / "notes" / "deep" / "out", s.root / "link" / "out"}) {
    const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
    expect_export_failure(r, "destination is inside the vault");
    EXPECT_EQ(tree(vault), before) << dest;
  }
}

// The cloud check compares the destination once "." is dropped, ".." applied
// and existing folders resolved, so spelling a synced folder another way
// does not get past it; a path that only passes through one is not refused.
TEST(AcceptanceEdges, CloudFolderSpelledAnotherWay) {
  struct Case {
    std::string dest;   // from HOME, the working folder; "~/" makes it absolute
    std::string lands;  // where the tree goes, from HOME
    bool refused;
  };
  const std::vector<Case> cases = {
      {"./Documents/x", "Documents/x", true},
      {"Documents/./x", "Documents/x", true},
      {"a/../Documents/x", "Documents/x", true},
      {"~/./Documents/./x", "Documents/x", true},
      {"~/a/./../Desktop/x", "Desktop/x", true},
      {"docs/x", "Documents/x", true},  // docs links to Documents
      {"docs/../Desktop/x", "Desktop/x", true},
      {"Documents/../x", "x", false},
      {"./Documents-old/x", "Documents-old/x", false},
  };
  const SealedVault v = hello_vault();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    Scratch s;
    const fs::path vault = s.vault(v);
    fs::create_directory(s.home() / "Documents");
    fs::create_directory_symlink(s.home() / "Documents", s.home() / "docs");
    const std::string arg =
        c.dest.starts_with("~/") ? (s.home() / c.dest.substr(2)).string() : c.dest;
    const fs::path lands = s.home() / c.lands;
    const RunOptions in_home{.cwd = s.home()};
    if (c.refused) {
      const Tree before = tree(s.home());
      const ToolRun r = run_tool(s, {vault, arg}, password_line(v).span(), in_home);
      const fs::path shown = arg.starts_with('/') ? fs::path(arg) : s.home() / arg;
      EXPECT_EQ(r.err, cloud_refusal(shown, "iCloud Drive"));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(tree(s.home()), before);
    }
    const std::vector<std::string> args = c.refused ? std::vector<std::string>{"--yes", vault, arg}
                                                    : std::vector<std::string>{vault, arg};
    const ToolRun r = run_tool(s, args, password_line(v).span(), in_home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 0));
    EXPECT_EQ(read_text(lands / "Hello.md"), kHelloNote);
  }
}

// A snapshot named like a note (no "__") and that note both fail to decode:
// both raw copies are kept.
TEST(AcceptanceEdges, UndecodableItemsWithOneRawNameBothSurvive) {
  const std::string name = uuid_text(v7_note_id(1)) + ".uln";
  ulno_test::VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = "doc", .kind = ItemKind::Nc05}};
  o.extra_files = {{"snapshots/" + name, {'s', 'n', 'a', 'p'}}};
  const SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {"--history", vault, dest}, password_line(v).span());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, closing(dest));

  std::vector<std::string> kept;
  for (const auto& [path, content] : tree(dest / "_undecodable")) kept.push_back(content);
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> raw = {"snap", as_text(v.file("notes/" + name))};
  std::sort(raw.begin(), raw.end());
  EXPECT_EQ(kept, raw);
  const std::string failed = read_text(dest / "_FAILED.txt");
  EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 3) << failed;
}

// Snapshot names are bytes: one whose note part is fine but whose tail is not
// UTF-8 is exported; one whose note part is not UTF-8 is kept raw.
TEST(AcceptanceEdges, SnapshotNamesThatAreNotUtf8) {
  const std::string note = uuid_text(v7_note_id(1));
  ulno_test::VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = kHelloNote},
             {.id = v7_note_id(1), .text = "then\n", .snapshot_id = v7_note_id(2)}};
  o.extra_files = {{"snapshots/\xff\xfe__" + uuid_text(v7_note_id(3)) + ".uln", {'r', 'a', 'w'}}};
  const SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path vault = s.vault(v);
  fs::rename(vault / "snapshots" / (note + "__" + uuid_text(v7_note_id(2)) + ".uln"),
             vault / "snapshots" / (note + "__\xc3\x28.uln"));
  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {"--history", vault, dest}, password_line(v).span());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 1, 1) +
                       "ulno-decrypt: 1 item(s) could not be decrypted; see "
                       "_undecodable/ and "
                       "_FAILED.txt\n");
  std::vector<std::string> snapshots, undecodable;
  for (const auto& [path, content] : tree(dest / "snapshots")) snapshots.push_back(content);
  for (const auto& [path, content] : tree(dest / "_undecodable")) undecodable.push_back(content);
  EXPECT_EQ(snapshots, std::vector<std::string>{"then\n"});
  EXPECT_EQ(undecodable, std::vector<std::string>{"raw"});
}

// Undecodable snapshots whose names hold line feeds, other control
// characters or backslashes: _FAILED.txt lists each on one line, every
// backslash and control character escaped, so that each line reads back to
// exactly one name ("a<LF>b" and "a\nb" are two lines that differ); the
// raw copies keep their names' bytes.
TEST(AcceptanceEdges, FailedListHoldsOneNamePerLine) {
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      // in byte order, as they are listed
      {"a\nb__x.uln", "a\\nb__x.uln"},
      {"a\\nb__x.uln", "a\\\\nb__x.uln"},
      {"del\x7f\r__x.uln", "del\\x7f\\r__x.uln"},
      {"evil\nINJECTED LINE\n__x.uln", "evil\\nINJECTED LINE\\n__x.uln"},
      {"plain\\back__x.uln", "plain\\\\back__x.uln"},
      {"tab\there\\back\x1b__x.uln", "tab\\there\\\\back\\x1b__x.uln"},
  };
  ulno_test::VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = kHelloNote}};
  std::string listed =
      "The following notes and snapshots could not be "
      "decrypted and were preserved "
      "under _undecodable/:\n";
  Tree raw;
  for (const auto& c : cases) {
    o.extra_files.push_back({"snapshots/" + c.name, {'r', 'a', 'w'}});
    listed += c.line + "\n";
    raw[c.name] = "raw";
  }
  const SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {"--history", s.vault(v), dest}, password_line(v).span());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(read_text(dest / "_FAILED.txt"), listed);
  EXPECT_EQ(tree(dest / "_undecodable"), raw);
}

// A note's folder "x.md" and a note titled "x" want the same name in one
// folder; whichever comes first, both are exported.
TEST(AcceptanceEdges, NoteFolderNamedLikeANoteFile) {
  const std::string in_folder = "---\ntitle: inner\nfolder: x.md\n---\nin the folder\n";
  const std::string titled = "---\ntitle: x\n---\ntitled x\n";
  for (const bool folder_first : {true, false}) {
    ulno_test::VaultOptions o;
    o.notes = {{.id = v7_note_id(folder_first ? 1 : 2), .text = in_folder},
               {.id = v7_note_id(folder_first ? 2 : 1), .text = titled}};
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const fs::path vault = s.vault(v);
    const fs::path dest = s.root / "out";
    const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
    EXPECT_EQ(r.status, 0) << folder_first << r.err;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(2, 0, 1, 0, 0, 0)) << folder_first;
    const Tree t = tree(dest);
    std::vector<std::string> contents;
    for (const auto& [path, content] : t) {
      if (!path.ends_with("/")) contents.push_back(content);
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{in_folder, titled})) << folder_first;
    if (folder_first) {  // the folder keeps its name, the note gets another
      EXPECT_EQ(t.count("x.md/inner.md"), 1u);
      const auto it = std::find_if(t.begin(), t.end(), [&](const auto& e) {
        return e.second == titled && e.first.find('/') == std::string::npos;
      });
      ASSERT_NE(it, t.end());
      EXPECT_TRUE(it->first.starts_with("x") && it->first.ends_with(".md")) << it->first;
    }
    EXPECT_TRUE(leftovers(s.root).empty());
  }
}

// 4,000 small notes, then one that embeds three attachments of 24 MiB: a
// run held to 70 MiB of address space stages the notes and runs out of
// memory as it decrypts the attachments.
const SealedVault& attachments_vault() {
  static const std::string big(std::size_t{24} << 20, 'a');
  static const SealedVault v = [] {
    ulno_test::VaultOptions o;
    std::string embeds = "---\ntitle: Pictures\n---\n";
    for (std::uint32_t n = 1; n <= 3; ++n) {
      ulno_test::VaultAttachment a;
      a.id = ulno_test::numbered_attachment_id(n);
      a.meta.content_type = "image/png";
      a.meta.filename = "p" + std::to_string(n) + ".png";
      a.meta.size = big.size();
      a.data = big;
      o.attachments.push_back(a);
      embeds += "![[att:" + ulno::base::to_hex(a.id) + "]]\n";
    }
    for (std::uint32_t n = 1; n <= 4000; ++n)
      o.notes.push_back({.id = v7_note_id(n), .text = "note " + std::to_string(n) + "\n"});
    o.notes.push_back({.id = v7_note_id(4001), .text = embeds});
    return ulno_test::seal_vault(o);
  }();
  return v;
}

std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// The destination's parent made read-only while the export runs: the tree
// cannot be moved into place, and the staging folder and the destination
// the run made cannot be removed. However the run ends (the export fails,
// an allocation fails, a fatal signal), it removes every file it wrote and
// names each folder that stays, with why, after the line that says how it
// ended. The tool runs as an unprivileged user: the mode stops nothing for
// root.
TEST(AcceptanceEdges, AParentMadeReadOnlyDuringTheRunLeavesOnlyNamedEmptyFolders) {
  using namespace std::chrono_literals;
  static const SealedVault slow = slow_vault(long_change_note(), 4);
  const struct {
    const char* name;
    const SealedVault& vault;
    std::size_t staged;  // the parent is made read-only once this many notes are staged
    std::optional<rlim_t> address_space;
    int sig;  // sent once the parent is read-only, when set
    std::string ended;
  } rows[] = {
      {"the export fails", slow, 1, std::nullopt, 0,
       "ulno-decrypt: export failed: an IO error occurred\n"},
      {"out of memory", attachments_vault(), 200, rlim_t{70} << 20, 0,
       "ulno-decrypt: out of memory\n"},
      {"a fatal signal", slow, 1, std::nullopt, SIGSEGV,
       "ulno-decrypt: fatal: stack overflow or invalid memory access\n"},
  };
  for (const auto& row : rows) {
    if (row.address_space && kSanitized) continue;  // no address-space limit applies there
    Scratch s;
    const fs::path vault = s.vault(row.vault);
    const fs::path parent = s.root / "parent";
    const fs::path dest = parent / "out";
    fs::create_directory(parent);
    RunOptions o{.address_space = row.address_space, .timeout = 300s};
    run_unprivileged(s, o);
    RunningTool running = start_tool(s, {vault, dest}, password_line(row.vault).span(), o);
    const fs::path staging = parent / ("out.staging-" + std::to_string(running.pid()));
    ASSERT_TRUE(poll_until([&] { return entries(staging) >= row.staged; }, 120s)) << row.name;
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    if (row.sig != 0) running.signal(row.sig);
    const ToolRun r = running.wait();
    fs::permissions(parent, fs::perms::owner_all);

    EXPECT_EQ(r.signal, row.sig) << row.name;
    if (row.sig == 0) {
      EXPECT_EQ(r.status, 1) << row.name;
    }
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + row.ended + "ulno-decrypt: could not remove " +
                         staging.string() +
                         ": Permission denied\n"
                         "ulno-decrypt: could not remove " +
                         dest.string() + ": Permission denied\n")
        << row.name;
    EXPECT_EQ(tree(parent), (Tree{{"out/", ""}, {staging.filename().string() + "/", ""}}))
        << row.name;
  }
}

// The call-refusing fixture's settings, with the fixture preloaded into the
// tool (the sanitizers' runtime then does not come first, which they must be
// told to allow).
RunOptions preloaded(std::vector<std::string> env) {
  RunOptions o;
  o.env = std::move(env);
  o.env.push_back("LD_PRELOAD=" ULNO_REFUSE_CALL_LIB);
  o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return o;
}

// The fixture preloaded, refusing `call` with `error` at or below `under`.
RunOptions refusing(const char* call, const fs::path& under, int error) {
  return preloaded(ulno_test::refuse_call_environment(call, fs::canonical(under).string(), error));
}

// What a folder is, for telling it from one made again in its place: its
// inode, mode, owner, the value of its user.mine attribute, and what it holds.
std::string folder_state(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "absent";
  char value[64];
  const ssize_t n = ::getxattr(dir.c_str(), "user.mine", value, sizeof value);
  std::ostringstream out;
  out << "inode " << st.st_ino << ", mode " << std::oct << (st.st_mode & 07777) << std::dec
      << ", owner " << st.st_uid << ":" << st.st_gid << ", user.mine "
      << (n < 0 ? "absent" : std::string(value, static_cast<std::size_t>(n))) << ", "
      << tree(dir).size() << " entries";
  return out.str();
}

// A file system that will not rename the finished tree onto the empty
// <out-dir> (FAT through FUSE: EPERM; shares with Windows' rules: EEXIST,
// ENOTEMPTY, EACCES). The run fails and leaves no staging folder; an empty
// <out-dir> of the user's own is the same folder afterwards, with its mode,
// owner (another user's, when the test is root) and extended attribute,
// and one the run made is gone.
TEST(AcceptanceEdges, AFinalMoveTheFileSystemRefusesFailsAndLeavesTheOutDirAsItWas) {
  const SealedVault v = hello_vault();
  std::optional<std::string> no_xattr;
  for (const int error : {EPERM, EEXIST, ENOTEMPTY, EACCES}) {
    for (const bool users_own : {true, false}) {
      SCOPED_TRACE(std::to_string(error) + (users_own ? " onto the user's folder" : ""));
      Scratch s;
      const fs::path vault = s.vault(v);
      const fs::path dest = s.root / "out";
      if (users_own) {
        fs::create_directory(dest);
        ASSERT_EQ(::chmod(dest.c_str(), 0751), 0);
        if (geteuid() == 0) {
          ASSERT_EQ(::chown(dest.c_str(), 1234, 2345), 0);
        }
        if (::setxattr(dest.c_str(), "user.mine", "kept", 4, 0) != 0) {
          no_xattr = std::strerror(errno);
        }
      }
      const std::string before = folder_state(dest);
      const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span(),
                                 refusing("rename-onto-folder", s.root, error));
      expect_export_failure(r, "an IO error occurred");
      EXPECT_EQ(folder_state(dest), users_own ? before : "absent");
      EXPECT_TRUE(leftovers(s.root).empty());
    }
  }
  if (no_xattr) {
    GTEST_SKIP() << "the user.* attribute was not checked: the scratch file system refuses it ("
                 << *no_xattr << "); the rest held";
  }
}

// A pass-through file system cannot flush a folder (EINVAL, for every
// folder): the export is whole. Another failure to flush still fails the
// run.
TEST(AcceptanceEdges, AFileSystemThatCannotFlushAFolderTakesTheExport) {
  const SealedVault v = hello_vault();
  for (const int error : {EINVAL, EIO}) {
    SCOPED_TRACE(error);
    Scratch s;
    const fs::path vault = s.vault(v);
    const fs::path dest = s.root / "out";
    const ToolRun r =
        run_tool(s, {vault, dest}, password_line(v).span(), refusing("fsync-dir", s.root, error));
    if (error == EINVAL) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, closing(dest));
      EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 0));
      EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}}));
    } else {
      expect_export_failure(r, "an IO error occurred");
      EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_TRUE(leftovers(s.root).empty());
  }
}

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// File systems whose names are shorter than 255 bytes, made by the fixture
// below the scratch folder: eCryptfs takes the 143 bytes it reports; encfs
// reports 189 and takes 175; a pass-through file system may report 255 and
// take 200. Names are cut to the longest the file system takes, by the
// rules that cut them to 255 bytes: on character boundaries, the extension
// and the suffix whole; so are the temporary names, and the staging name
// of a destination whose own name is taken.
TEST(AcceptanceEdges, NamesCutToTheLimitTheFileSystemTakes) {
  const std::string zhe = "\xD0\x96", e_acute = "\xC3\xA9";  // two bytes each
  const auto note = [](std::string_view title, std::string_view folder) {
    std::string text = "---\ntitle: " + std::string(title) + "\n";
    if (!folder.empty()) text += "folder: " + std::string(folder) + "\n";
    return text + "---\nbody\n";
  };
  const std::string embed_id = ulno::base::to_hex(ulno_test::numbered_attachment_id(1));
  const std::string embeds = "---\ntitle: Pictures\n---\n![[att:" + embed_id + "]]\n";
  const auto pictures = [](std::string_view name) {
    return "---\ntitle: Pictures\n---\n![[" + std::string(name) + "]]\n";
  };
  const std::string long_title = note(times(zhe, 75), "");         // 150 bytes of title
  const std::string in_folder = note("Note", times(e_acute, 75));  // and of folder
  const std::string picture = std::string(146, 'p') + ".png";      // and of attachment
  const std::string picture_cut = std::string(139, 'p') + ".png";
  const std::string fine = note("Fine", "");
  // 190 and 220 bytes of title, folder and attachment.
  const std::string title_190 = note(times(zhe, 95), ""), title_220 = note(times(zhe, 110), "");
  const std::string folder_190 = note("Note", times(e_acute, 95));
  const std::string folder_220 = note("Note", times(e_acute, 110));
  const std::string picture_190 = std::string(186, 'p') + ".png";
  const std::string picture_220 = std::string(216, 'p') + ".png";
  const struct {
    const char* name;
    std::size_t reported = 143, enforced = 143;
    std::vector<std::string> notes;  // notes 1, 2, ...
    std::vector<std::string> preference_folders{};
    std::string attachment{};  // the name of attachment 1, when not `picture`
    std::string dest = "out";
    Tree exported;
    std::string err;  // after the key derivation's line
  } rows[] = {
      {.name = "a 150-byte title",
       .notes = {long_title},
       .exported = {{times(zhe, 70) + ".md", long_title}},
       .err = summary(1, 0, 0, 0, 0, 0)},
      {.name = "an attachment named 150 bytes",
       .notes = {embeds},
       .exported = {{"Pictures.md", pictures(picture_cut)},
                    {"attachments/", ""},
                    {"attachments/" + picture_cut, "PNG"}},
       .err = summary(1, 1, 0, 0, 0, 0)},
      // 143 bytes would split a character.
      {.name = "a folder of 150 bytes",
       .notes = {in_folder},
       .preference_folders = {times(e_acute, 75) + "/Kept"},
       .exported = {{times(e_acute, 71) + "/", ""},
                    {times(e_acute, 71) + "/Kept/", ""},
                    {times(e_acute, 71) + "/Note.md", in_folder}},
       .err = summary(1, 0, 2, 0, 0, 0)},
      {.name = "two titles that collide once cut",
       .notes = {note(times(zhe, 75) + "a", ""), note(times(zhe, 75) + "b", "")},
       .exported = {{times(zhe, 70) + ".md", note(times(zhe, 75) + "a", "")},
                    {times(zhe, 68) + " (1).md", note(times(zhe, 75) + "b", "")}},
       .err = summary(2, 0, 0, 0, 0, 0)},
      {.name = "reports 200, takes 143",
       .reported = 200,
       .notes = {fine, long_title, in_folder, embeds},
       .preference_folders = {times(e_acute, 75) + "/Kept"},
       .exported = {{"Fine.md", fine},
                    {times(zhe, 70) + ".md", long_title},
                    {times(e_acute, 71) + "/", ""},
                    {times(e_acute, 71) + "/Kept/", ""},
                    {times(e_acute, 71) + "/Note.md", in_folder},
                    {"Pictures.md", pictures(picture_cut)},
                    {"attachments/", ""},
                    {"attachments/" + picture_cut, "PNG"}},
       .err = summary(4, 1, 2, 0, 0, 0)},
      // 175 bytes of folder would split a character.
      {.name = "encfs: reports 189, takes 175",
       .reported = 189,
       .enforced = 175,
       .notes = {title_190, folder_190, embeds},
       .attachment = picture_190,
       .exported = {{times(zhe, 86) + ".md", title_190},
                    {times(e_acute, 87) + "/", ""},
                    {times(e_acute, 87) + "/Note.md", folder_190},
                    {"Pictures.md", pictures(std::string(171, 'p') + ".png")},
                    {"attachments/", ""},
                    {"attachments/" + std::string(171, 'p') + ".png", "PNG"}},
       .err = summary(3, 1, 1, 0, 0, 0)},
      // 200 bytes of title would split a character.
      {.name = "reports 255, takes 200",
       .reported = 255,
       .enforced = 200,
       .notes = {title_220, folder_220, embeds},
       .attachment = picture_220,
       .exported = {{times(zhe, 98) + ".md", title_220},
                    {times(e_acute, 100) + "/", ""},
                    {times(e_acute, 100) + "/Note.md", folder_220},
                    {"Pictures.md", pictures(std::string(196, 'p') + ".png")},
                    {"attachments/", ""},
                    {"attachments/" + std::string(196, 'p') + ".png", "PNG"}},
       .err = summary(3, 1, 1, 0, 0, 0)},
      // The staging name, "<dest>.staging-<pid>" cut to 189 bytes, is
      // refused.
      {.name = "encfs: a destination named 170 bytes",
       .reported = 189,
       .enforced = 175,
       .notes = {fine},
       .dest = std::string(170, 'd'),
       .exported = {{"Fine.md", fine}},
       .err = summary(1, 0, 0, 0, 0, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ulno_test::VaultOptions o;
    for (std::uint32_t n = 1; n <= row.notes.size(); ++n)
      o.notes.push_back({.id = v7_note_id(n), .text = row.notes[n - 1]});
    o.attachments = {{.id = ulno_test::numbered_attachment_id(1),
                      .meta = {.content_type = "image/png",
                               .filename = row.attachment.empty() ? picture : row.attachment,
                               .size = 3},
                      .data = "PNG"}};
    ulno_test::PrefsJson prefs;
    prefs.list("deliberate_folders", row.preference_folders);
    o.prefs_json = prefs.str();
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const fs::path dest = s.root / row.dest;
    const RunOptions preload = preloaded(ulno_test::long_names_environment(
        fs::canonical(s.root).string(), row.reported, row.enforced));
    const ToolRun r = run_tool(s, {s.vault(v), dest}, password_line(v).span(), preload);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(kDerivingDone) + row.err);
    EXPECT_EQ(r.out, closing(dest));
    EXPECT_EQ(tree(dest), row.exported);
    EXPECT_TRUE(leftovers(s.root).empty());
  }
}

// A folder others may add to but not list: mode 0733 and owned by root when
// the tool runs as nobody; 0333 for a test that is not root, which owns it.
fs::perms drop_box_mode() {
  return geteuid() == 0 ? static_cast<fs::perms>(0733) : static_cast<fs::perms>(0333);
}

// A parent the user may write but not read (a drop box): the tree is moved
// into place, then the parent cannot be opened to be flushed. The
// export is done: the run says what could not be done after the closing
// line, removes nothing, and ends with status 0. The tool runs as an
// unprivileged user: the mode stops nothing for root.
TEST(AcceptanceEdges, AParentThatCannotBeReadGetsTheTreeAndAWarning) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path parent = s.root / "drop-box";
  const fs::path dest = parent / "out";
  fs::create_directory(parent);
  RunOptions o;
  run_unprivileged(s, o);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(parent.c_str(), 0, 0), 0);  // the drop box stays root's
  }
  fs::permissions(parent, drop_box_mode());
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span(), o);
  fs::permissions(parent, fs::perms::owner_all);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(r.err, std::string(kDerivingDone) + "ulno-decrypt: warning: " + dest.string() +
                       " is in place, but its parent folder could not be flushed to disk: "
                       "Permission denied\n" +
                       summary(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(tree(parent), (Tree{{"out/", ""}, {"out/Hello.md", std::string(kHelloNote)}}));
}

}  // namespace acceptance_destination_edges_test
