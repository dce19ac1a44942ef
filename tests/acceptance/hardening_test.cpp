// The export against a hostile vault or an unlucky run: links and special
// files inside the vault, a signal part-way through, too little memory and
// endless input, names at the file-name limit, and a closing line that
// cannot be written. Every run must end with a message and a status, leave
// no staging or temporary folder, and never copy a file from outside the
// vault into the tree.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acceptance/slow_notes.hpp"
#include "acceptance/tool_runner.hpp"
#include "base/hex.hpp"
#include "support/container_writer.hpp"
#include "support/prefs_json.hpp"
#include "support/sealer.hpp"

namespace acceptance_hardening_test {

using namespace ulno_accept;
using namespace std::chrono_literals;
using ulno_test::SealedVault;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;
using Tree = std::map<std::string, std::string>;

const std::string kH1 = ulno::base::to_hex(ulno_test::numbered_attachment_id(1));
const std::string kSecret = "-----BEGIN PRIVATE KEY----- (a file outside the vault)\n";
const std::string kIoFailed =
    std::string(kDerivingDone) + "ulno-decrypt: export failed: an IO error occurred\n";
const std::string kNotAContainer =
    "ulno-decrypt: not a valid .ulno-backup container: backup container io failure\n";
const std::string kAttachmentMissing =
    std::string(kDerivingDone) +
    "ulno-decrypt: export failed: a referenced attachment is missing\n";

std::string note_file(std::uint32_t n) {
  return uuid_text(v7_note_id(n)) + ".uln";
}

ulno_test::VaultAttachment attachment_one() {
  ulno_test::VaultAttachment a;
  a.id = ulno_test::numbered_attachment_id(1);
  a.meta.content_type = "image/png";
  a.meta.filename = "a.png";
  a.meta.size = 5;
  a.meta.created_at = 1700000000000;
  a.data = "bytes";
  return a;
}

const std::string kEmbedNote = "---\ntitle: E\n---\n![[att:" + kH1 + "]]\n";

// Hello, a note that embeds attachment 1, a snapshot, and preferences that
// name the folder "Kept": every kind of file the export reads.
SealedVault every_file_kind_vault() {
  ulno_test::VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = kHelloNote},
             {.id = v7_note_id(2), .text = kEmbedNote},
             {.id = v7_note_id(2), .text = "older\n", .snapshot_id = v7_note_id(102)}};
  o.attachments = {attachment_one()};
  ulno_test::PrefsJson prefs;
  prefs.list("deliberate_folders", {"Kept"});
  o.prefs_json = prefs.str();
  return ulno_test::seal_vault(o);
}

// Moves vault/rel out to outside/<its name> and leaves a link to it behind.
void link_out(const fs::path& vault, const std::string& rel, const fs::path& outside) {
  const fs::path moved = outside / fs::path(rel).filename();
  fs::rename(vault / rel, moved);
  fs::create_symlink(moved, vault / rel);
}

void fifo_in_place(const fs::path& vault, const std::string& rel) {
  fs::remove(vault / rel);
  EXPECT_EQ(mkfifo((vault / rel).c_str(), 0600), 0) << std::strerror(errno);
}

// A failed run: status 1, nothing on standard output, nothing in the
// destination, no staging folder or temporary file, no temporary folder.
void expect_failed_cleanly(const Scratch& s, const ToolRun& r, const fs::path& dest,
                           const std::string& name) {
  EXPECT_EQ(r.status, 1) << name;
  EXPECT_EQ(r.out, "") << name;
  EXPECT_TRUE(tree(dest).empty()) << name;
  EXPECT_TRUE(leftovers(s.root).empty()) << name;
  EXPECT_TRUE(fs::is_empty(s.tmp())) << name;
}

bool tree_holds_secret(const fs::path& dir) {
  for (const auto& [path, content] : tree(dir)) {
    if (content.find("PRIVATE KEY") != std::string::npos) return true;
  }
  return false;
}

// ---- links and special files ---------------------------------------------------------

// Every file of the vault is opened without following a link and only when
// it is a regular file; what is not is treated as an unreadable file of its
// kind. The vault folder named on the command line may itself be a link.
TEST(AcceptanceHardening, LinksAndSpecialFilesInTheVault) {
  const SealedVault v = every_file_kind_vault();
  const std::string full_tree =
      std::string(kDerivingDone) + summary(2, 1, 1, 0, 0, 0);  // Hello, E, a.png, Kept/
  const std::string no_prefs_tree = std::string(kDerivingDone) + summary(2, 1, 0, 0, 0, 0);
  const std::string meta_unreadable =
      "ulno-decrypt: not a valid Ulno vault (vault.meta unreadable)\n";
  struct Case {
    const char* name;
    // Edits the written vault; returns the input argument of the run.
    std::function<fs::path(const fs::path& vault, const fs::path& outside)> edit;
    std::string err;
  };
  const auto in_vault = [](std::function<void(const fs::path& vault, const fs::path& outside)> f) {
    return [f](const fs::path& vault, const fs::path& outside) {
      f(vault, outside);
      return vault;
    };
  };
  const auto linked = [&](std::string rel) {
    return in_vault(
        [rel](const fs::path& vault, const fs::path& outside) { link_out(vault, rel, outside); });
  };
  const auto fifo = [&](std::string rel) {
    return in_vault([rel](const fs::path& vault, const fs::path&) { fifo_in_place(vault, rel); });
  };
  const std::vector<Case> cases = {
      {"notes folder is a link", linked("notes"), kIoFailed},
      {"snapshots folder is a link", linked("snapshots"), kIoFailed},
      {"attachments folder is a link", linked("attachments"), kIoFailed},
      {"attachment file is a link", linked("attachments/" + kH1), kAttachmentMissing},
      {"catalog is a link", linked("vault.attachments"), kIoFailed},
      {"preferences are a link", linked("vault.prefs"), no_prefs_tree},
      {"vault.meta is a link", linked("vault.meta"), meta_unreadable},
      {"vault folder given as a link",
       [](const fs::path& vault, const fs::path& outside) {
         fs::create_symlink(vault, outside / "vault-link");
         return outside / "vault-link";
       },
       full_tree},
      {"vault.meta is a FIFO", fifo("vault.meta"), meta_unreadable},
      {"preferences are a FIFO", fifo("vault.prefs"), no_prefs_tree},
      {"catalog is a FIFO", fifo("vault.attachments"), kIoFailed},
      {"attachment is a FIFO", fifo("attachments/" + kH1), kAttachmentMissing},
      {"attachment is a folder", in_vault([](const fs::path& vault, const fs::path&) {
         fs::remove(vault / "attachments" / kH1);
         fs::create_directory(vault / "attachments" / kH1);
       }),
       kAttachmentMissing},
      {"container input is a FIFO",
       [](const fs::path&, const fs::path& outside) {
         EXPECT_EQ(mkfifo((outside / "backup").c_str(), 0600), 0);
         return outside / "backup";
       },
       kNotAContainer},
      {"container input is a character device",
       [](const fs::path&, const fs::path&) { return fs::path("/dev/zero"); }, kNotAContainer},
  };
  for (const Case& c : cases) {
    Scratch s;
    const fs::path outside = s.root / "outside";
    fs::create_directories(outside);
    const fs::path input = c.edit(s.vault(v), outside);
    const fs::path dest = s.root / "out";
    const ToolRun r = run_tool(s, {input, dest}, password_line(v).span(), {.timeout = 60s});
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(tree_holds_secret(dest)) << c.name;
    if (c.err != full_tree && c.err != no_prefs_tree) {
      expect_failed_cleanly(s, r, dest, c.name);
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, closing(dest)) << c.name;
    EXPECT_EQ(tree(dest).count("Hello.md"), 1u) << c.name;
    EXPECT_EQ(tree(dest).count("Kept/"), c.err == full_tree ? 1u : 0u) << c.name;
    EXPECT_TRUE(leftovers(s.root).empty()) << c.name;
  }
}

// Entries of notes/ named like notes that are not regular files: a link to
// a private file outside the vault, a FIFO (which would block a reader that
// opened it) and a folder. None is opened; each is named on standard error
// and counts as a failed item, and the notes beside them export.
TEST(AcceptanceHardening, NoteEntriesThatAreNotRegularFilesFailAlone) {
  const std::string good = "---\ntitle: Good\n---\nstill here\n";
  const SealedVault v = seal_notes({{.id = v7_note_id(1), .text = kHelloNote},
                                    {.id = v7_note_id(3), .text = good},
                                    {.id = v7_note_id(5), .text = "replaced\n"}});
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path notes = vault / "notes";
  const fs::path outside = s.root / "outside";
  write_text(outside / "id_private", kSecret);
  fs::create_symlink(outside / "id_private", notes / note_file(2));
  EXPECT_EQ(mkfifo((notes / note_file(4)).c_str(), 0600), 0) << std::strerror(errno);
  fs::remove(notes / note_file(5));
  fs::create_directory(notes / note_file(5));
  write_text(notes / note_file(5) / "inside.uln", "x");

  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span(), {.timeout = 60s});
  std::string named;
  for (const std::uint32_t n : {2, 4, 5})
    named += "ulno-decrypt: notes/" + note_file(n) + " is not a regular file; not exported\n";
  EXPECT_EQ(r.err, std::string(kDerivingDone) + named + summary(2, 0, 0, 0, 0, 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}, {"Good.md", good}}));
  EXPECT_TRUE(leftovers(s.root).empty());
}

// ---- signals -------------------------------------------------------------------------

// A vault of n tiny notes, sealed once per n.
const SealedVault& many_notes_vault(std::uint32_t n) {
  static std::map<std::uint32_t, SealedVault> vaults;
  if (const auto it = vaults.find(n); it != vaults.end()) return it->second;
  std::vector<std::string> texts;
  ulno_test::VaultOptions o;
  for (std::uint32_t i = 1; i <= n; ++i)
    texts.push_back("---\ntitle: n" + std::to_string(i) + "\n---\nx\n");
  for (std::uint32_t i = 1; i <= n; ++i)
    o.notes.push_back({.id = v7_note_id(i), .text = texts[i - 1]});
  return vaults.emplace(n, ulno_test::seal_vault(o)).first->second;
}

bool has_entry(const fs::path& dir) {
  std::error_code ec;
  return fs::directory_iterator(dir, ec) != fs::directory_iterator();
}

// SIGINT, SIGTERM or SIGHUP part-way ends the run with the export's
// cancellation: a message, status 1, no staging folder, no temporary folder
// and nothing in the destination. The signal goes out once the first note
// is staged; thousands of notes keep the walk going well past that, and a
// run that still finished first (a machine too fast for the vault) is tried
// again. The container holds fewer notes: extracting is slow where every
// file's flush is.
TEST(AcceptanceHardening, SignalPartWayLeavesNothingBehind) {
  Scratch s;
  const SealedVault& many = many_notes_vault(3000);
  const fs::path folder = s.vault(many);
  const SealedVault& fewer = many_notes_vault(1000);
  const fs::path backup = s.root / "backup";
  ulno_test::write_container_file(backup, ulno_test::container_from_vault(fewer));
  const struct {
    bool from_container;
    int sig;
  } cases[] = {{false, SIGINT}, {false, SIGTERM}, {false, SIGHUP}, {true, SIGTERM}};
  int serial = 0;
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.from_container ? "container, " : "folder, ") + sigabbrev_np(c.sig);
    const SealedVault& v = c.from_container ? fewer : many;
    fs::path dest;
    ToolRun r;
    bool staged = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      dest = s.root / ("out" + std::to_string(++serial));
      RunningTool t =
          start_tool(s, {c.from_container ? backup : folder, dest}, password_line(v).span());
      const fs::path staging =
          s.root / (dest.filename().string() + ".staging-" + std::to_string(t.pid()));
      staged = poll_until([&] { return has_entry(staging); }, 120s);
      t.signal(c.sig);
      r = t.wait();
      if (r.status != 0) break;
    }
    ASSERT_TRUE(staged) << name << ": " << r.err;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + "ulno-decrypt: export failed: export cancelled\n")
        << name;
    expect_failed_cleanly(s, r, dest, name);
  }
}

// SIGINT or SIGTERM while a slow note loads ends the run within about a
// second, with the same cancellation as between notes: the message, status
// 1, no staging or temporary folder and nothing in the destination (the
// note staged before it included). The signal goes out a moment after the
// note before it is staged, while the slow notes load (slow_notes.hpp: they
// take seconds more); the bound leaves room for a machine busy with other
// tests, where a second can pass before the tool is even scheduled.
TEST(AcceptanceHardening, SignalWhileASlowNoteLoadsEndsTheRunPromptly) {
  const SealedVault v = slow_vault(typed_bundle_note(), 2);
  const auto bound = kSanitized ? 10s : 3s;
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string name = sigabbrev_np(sig);
    Scratch s;
    const fs::path vault = s.vault(v);
    const fs::path dest = s.root / "out";
    RunningTool t = start_tool(s, {vault, dest}, password_line(v).span());
    const fs::path staging =
        s.root / (dest.filename().string() + ".staging-" + std::to_string(t.pid()));
    ASSERT_TRUE(poll_until([&] { return fs::exists(staging / "Hello.md"); }, 120s)) << name;
    std::this_thread::sleep_for(300ms);
    const auto signalled = std::chrono::steady_clock::now();
    t.signal(sig);
    const ToolRun r = t.wait();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + "ulno-decrypt: export failed: export cancelled\n")
        << name;
    EXPECT_LT(took, bound) << name << ": " << std::chrono::duration<double>(took).count() << " s";
    expect_failed_cleanly(s, r, dest, name);
  }
}

// ---- memory --------------------------------------------------------------------------

constexpr rlim_t kAddressSpace = rlim_t{64} << 20;

void sparse_file(const fs::path& p, std::uintmax_t size) {
  fs::remove(p);
  write_text(p, "");
  fs::resize_file(p, size);
}

// A note larger than any note blob can be is undecodable without being read
// into memory: it is copied raw in pieces, and the run ends as for any
// undecodable note, within an address space smaller than the note.
TEST(AcceptanceHardening, OversizedNoteIsPreservedWithoutBeingLoaded) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  constexpr std::uintmax_t kSize = (std::uintmax_t{64} << 20) + 1;
  sparse_file(vault / "notes" / note_file(2), kSize);
  const fs::path dest = s.root / "out";
  RunOptions o;
  if (!kSanitized) o.address_space = kAddressSpace;
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span(), o);
  EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 1) +
                       "ulno-decrypt: 1 item(s) could not be decrypted; see _undecodable/ and "
                       "_FAILED.txt\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(fs::file_size(dest / "_undecodable" / note_file(2)), kSize);
  EXPECT_EQ(read_text(dest / "Hello.md"), kHelloNote);
  EXPECT_TRUE(leftovers(s.root).empty());
}

// An allocation that fails anyway (here an attachment within its size cap
// but beyond the address space) ends the run with a message and status 1,
// and the staging and temporary folders, already holding plaintext notes,
// are removed.
TEST(AcceptanceHardening, AllocationFailureEndsTheRunCleanly) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  ulno_test::VaultOptions o;
  o.notes = {{.id = v7_note_id(1), .text = kHelloNote}, {.id = v7_note_id(2), .text = kEmbedNote}};
  o.attachments = {attachment_one()};
  const SealedVault v = ulno_test::seal_vault(o);
  for (const bool from_container : {false, true}) {
    Scratch s;
    fs::path input = s.vault(v);
    sparse_file(input / "attachments" / kH1, std::uintmax_t{60} << 20);
    if (from_container) {
      const fs::path file = s.root / "backup";
      ulno_test::write_container_file(file, ulno_test::container_from_folder(input));
      input = file;
    }
    const fs::path dest = s.root / "out";
    const ToolRun r =
        run_tool(s, {input, dest}, password_line(v).span(), {.address_space = kAddressSpace});
    const std::string name = from_container ? "container" : "folder";
    EXPECT_EQ(r.err, std::string(kDerivingDone) + "ulno-decrypt: out of memory\n") << name;
    expect_failed_cleanly(s, r, dest, name);
  }
}

// A key derivation under an address-space limit. One that asks more
// memory than the address space holds says so, with the amount it asks,
// on either back end (one lane, four lanes): not that the password is
// wrong (vault.meta names the large memory; the keys were wrapped with
// cheap parameters, so a derivation that did run would end in a
// wrong-password failure). One that has room for its memory, but not
// beside a thread stack for each of its lanes, opens the vault on fewer
// threads: it neither fails nor ends the process.
TEST(AcceptanceHardening, AKeyDerivationShortOfMemory) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  const std::string short_of_memory =
      std::string(kDeriving) +
      "ulno-decrypt: the key derivation could not get the memory it needs (the vault asks for "
      "256 MiB)\n";
  const struct {
    const char* name;
    ulno_protocol::KdfParams kdf;
    bool in_file_only;  // the keys wrapped with the cheap parameters
    rlim_t mib;         // the address-space limit
    std::string err;
  } rows[] = {
      {"256 MiB, one lane", {262144, 1, 1, 0x13}, true, 200, short_of_memory},
      {"256 MiB, four lanes", {262144, 1, 4, 0x13}, true, 200, short_of_memory},
      {"64 MiB, four lanes without room for their threads",
       {65536, 1, 4, 0x13},
       false,
       100,
       std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 0)},
  };
  for (const auto& row : rows) {
    ulno_test::VaultOptions o;
    if (row.in_file_only) {
      o.meta.kdf_in_file = row.kdf;
    } else {
      o.meta.kdf = row.kdf;
    }
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}};
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const fs::path dest = s.root / "out";
    const ToolRun r =
        run_tool(s, {s.vault(v), dest}, password_line(v).span(), {.address_space = row.mib << 20});
    EXPECT_EQ(r.err, row.err) << row.name;
    if (row.in_file_only) {
      expect_failed_cleanly(s, r, dest, row.name);
    } else {
      EXPECT_EQ(r.status, 0) << row.name;
      EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}})) << row.name;
      EXPECT_TRUE(leftovers(s.root).empty()) << row.name;
    }
  }
}

// The vault's own derivation (8 MiB, one lane) under a ladder of
// address-space limits: from the lowest limit under which the run exports,
// every higher one exports too. Just above it no thread starts and the
// derivation runs on the calling thread; a little higher the helper thread
// starts and its stack leaves no room for the memory, and the derivation
// moves to the calling thread then too.
TEST(AcceptanceHardening, AKeyDerivationThatFitsUnderALimitFitsUnderEveryHigherOne) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  const SealedVault v = hello_vault();
  std::optional<rlim_t> lowest;
  for (rlim_t mib = 16; mib <= 160; mib += 4) {
    Scratch s;
    const fs::path dest = s.root / "out";
    const ToolRun r =
        run_tool(s, {s.vault(v), dest}, password_line(v).span(), {.address_space = mib << 20});
    if (r.status == 0) {
      EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}})) << mib << " MiB";
      if (!lowest) lowest = mib;
      continue;
    }
    EXPECT_FALSE(lowest) << mib << " MiB fails, above " << *lowest << " MiB: " << r.err;
    EXPECT_TRUE(leftovers(s.root).empty()) << mib << " MiB";
  }
  EXPECT_TRUE(lowest);
}

// A vault whose derivation runs on several lanes (8 MiB, one pass, four
// lanes) under a ladder of limits on the user's processes and on the
// address space: the threads the lanes would run on may not all start, and
// the key is the same on fewer. No run may end by a signal or an internal
// failure, and from the lowest limit under which the run exports, every
// higher one exports too. As root the child runs as a user of its own (no
// other process of it counts against its limit) from a copy of the program
// that user can run; the limit on processes does not bind root.
class KeyDerivationUnderLimits : public ::testing::Test {
 protected:
  static constexpr std::pair<uid_t, gid_t> kUser{47321, 47321};

  void SetUp() override { vault_ = sealed_with_kdf({8192, 1, 4, 0x13}); }

  static SealedVault sealed_with_kdf(ulno_protocol::KdfParams kdf) {
    ulno_test::VaultOptions o;
    o.meta.kdf = kdf;
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}};
    return ulno_test::seal_vault(o);
  }

  // Runs the export of the vault in a fresh scratch under `limits` and
  // checks what every run must hold; returns whether it exported.
  bool exports(RunOptions limits, const std::string& name) {
    Scratch s;
    const fs::path vault = s.vault(vault_);
    const fs::path dest = s.root / "out";
    EXPECT_TRUE(run_as_user(s, limits, kUser)) << name;
    const ToolRun r = run_tool(s, {vault, dest}, password_line(vault_).span(), limits);
    EXPECT_EQ(r.signal, 0) << name << ": " << r.err;
    EXPECT_NE(r.status, 101) << name << ": " << r.err;
    EXPECT_TRUE(leftovers(s.root).empty()) << name;
    if (r.status != 0) return false;
    EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}})) << name;
    return true;
  }

  // Walks the limits from low to high; returns the lowest that exports.
  std::optional<std::string> expect_ladder(
      const std::vector<std::pair<RunOptions, std::string>>& ladder) {
    std::optional<std::string> lowest;
    for (const auto& [limits, name] : ladder) {
      if (exports(limits, name)) {
        if (!lowest) lowest = name;
      } else {
        EXPECT_FALSE(lowest) << name << " fails, above " << *lowest;
      }
    }
    EXPECT_TRUE(lowest);
    return lowest;
  }

  SealedVault vault_;
};

TEST_F(KeyDerivationUnderLimits, ProcessLimits) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the process limit counts every process of the test's own user, "
                    "which the test cannot hold still; as root the child runs as a user of its own";
  std::vector<std::pair<RunOptions, std::string>> ladder;
  for (rlim_t n = 1; n <= 6; ++n) {
    RunOptions o;
    o.processes = n;
    ladder.emplace_back(o, std::to_string(n) + " processes");
  }
  const auto lowest = expect_ladder(ladder);
  // Even one process exports: no helper thread starts, and the derivation
  // runs on the calling thread alone. Not under the sanitizer, whose leak
  // check at exit starts a thread of its own.
  if (!kSanitized) {
    EXPECT_EQ(lowest, "1 processes");
  }
}

// A process of the same user beside the tool that starts and reaps zero to
// three short-lived children in a loop, as a shell loop does: under a limit
// on the user's processes, the slot a lane thread was to take may be gone
// by the time it starts, whatever was counted before. On two and four
// processors, vaults of two and of sixteen lanes (8 MiB, sixteen passes,
// so that each run starts its lane threads many times) export under every
// limit of the ladder, every run: none ends by a signal, and none says
// anything but what a good run says (a derivation spoilt by threads left
// running says that the password is wrong).
TEST_F(KeyDerivationUnderLimits, ProcessLimitsWithANeighbourStartingProcesses) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the process limit counts every process of the test's own user, "
                    "which the test cannot hold still; as root the tool and its neighbour run "
                    "as a user of their own";
  // Not the other tests' user: they may run meanwhile.
  constexpr std::pair<uid_t, gid_t> kNeighbours{47322, 47322};
  const pid_t neighbour = fork();
  ASSERT_GE(neighbour, 0);
  if (neighbour == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgroups(0, nullptr) != 0 || setgid(kNeighbours.second) != 0 ||
        setuid(kNeighbours.first) != 0)
      _exit(126);
    // On the first two processors, where every row's tool runs.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    CPU_SET(1, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    // A shell loop that starts zero to three children at a time, each
    // living up to 8 ms, and reaps them.
    execl("/bin/bash", "bash", "-c",
          "while :; do n=$((RANDOM % 4)); for ((i = 0; i < n; i++)); do "
          "sleep 0.00$((RANDOM % 9)) & done; wait; done",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const struct {
    const char* name;
    ulno_protocol::KdfParams kdf;
    std::vector<int> cpus;
  } rows[] = {{"2 lanes, 2 CPUs", {8192, 16, 2, 0x13}, {0, 1}},
              {"16 lanes, 4 CPUs", {8192, 16, 16, 0x13}, {0, 1, 2, 3}}};
  // Most runs at seven processes: there a two-thread derivation's run, its
  // derivation and the four threads that probe for its lanes take six, and
  // the neighbour's shell alone the seventh, so that any child it starts
  // meanwhile takes a slot a lane thread was counted on.
  const auto runs_under = [](rlim_t n) { return n == 7 ? 40 : 8; };
  const std::string good = std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 0);
  // One scratch for every run, the tool copied once.
  Scratch s;
  std::vector<SealedVault> vaults;
  for (const auto& row : rows) vaults.push_back(sealed_with_kdf(row.kdf));
  for (std::size_t i = 0; i < vaults.size(); ++i) s.vault(vaults[i], "vault" + std::to_string(i));
  RunOptions as_user;
  // The leak check at the sanitizer's exit needs a thread of its own.
  if (kSanitized) as_user.env = {"ASAN_OPTIONS=detect_leaks=0"};
  ASSERT_TRUE(run_as_user(s, as_user, kNeighbours));
  for (std::size_t i = 0; i < vaults.size(); ++i) {
    for (rlim_t n = 1; n <= 10; ++n) {
      for (int run = 0; run < runs_under(n); ++run) {
        RunOptions o = as_user;
        o.processes = n;
        o.cpus = rows[i].cpus;
        const fs::path dest = s.root / "out";
        const ToolRun r = run_tool(s, {s.root / ("vault" + std::to_string(i)), dest},
                                   password_line(vaults[i]).span(), o);
        const std::string name = std::string(rows[i].name) + ", " + std::to_string(n) +
                                 " processes, run " + std::to_string(run);
        EXPECT_EQ(r.signal, 0) << name << ": " << r.err;
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, good) << name;
        EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}})) << name;
        EXPECT_TRUE(leftovers(s.root).empty()) << name;
        fs::remove_all(dest);
      }
    }
  }
  kill(neighbour, SIGKILL);
  waitpid(neighbour, nullptr, 0);
}

TEST_F(KeyDerivationUnderLimits, AddressSpaceLimits) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  // Under the usual 8 MiB stack, and under a 16 MiB one, which moves the
  // limits at which the threads' stacks fit beside the memory.
  for (const rlim_t stack_mib : {8, 16}) {
    std::vector<std::pair<RunOptions, std::string>> ladder;
    for (rlim_t quarters = 4 * 40; quarters <= 4 * 100; quarters += 4) {
      RunOptions o;
      o.address_space = quarters << 18;
      o.stack_size = stack_mib << 20;
      ladder.emplace_back(o, std::to_string(quarters / 4) + (quarters % 4 == 0 ? "" : ".5") +
                                 " MiB, stack " + std::to_string(stack_mib) + " MiB");
    }
    expect_ladder(ladder);
  }
}

// Piped input that never ends (the test gives up after 8 MiB) is refused
// once it passes the credential bound.
TEST(AcceptanceHardening, EndlessPipedInputIsRefused) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  std::string endless;
  while (endless.size() < (std::size_t{8} << 20)) endless += "y\n";
  const ToolRun r = run_tool(s, {vault, s.root / "out"}, endless);
  EXPECT_EQ(r.err,
            "ulno-decrypt: read credential from stdin: credential is longer than 65536 bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(s.root / "out"));
}

// ---- names ---------------------------------------------------------------------------

// Titles whose names fit the 255-byte limit only just, and a destination of
// 245 bytes: the temporary and staging names shorten themselves, the final
// names stay as they are.
TEST(AcceptanceHardening, NamesAtTheFileNameLimit) {
  const std::string t245(245, 'a');
  std::string t252;
  while (t252.size() < 252) t252 += "\xc3\xa9";  // U+00E9, two bytes each
  const std::string n245 = "---\ntitle: " + t245 + "\n---\nx\n";
  const std::string n252 = "---\ntitle: " + t252 + "\n---\ny\n";
  const SealedVault v =
      seal_notes({{.id = v7_note_id(1), .text = n245}, {.id = v7_note_id(2), .text = n252}});
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path dest = s.root / std::string(245, 'd');
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
  EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(2, 0, 0, 0, 0, 0));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(tree(dest), (Tree{{t245 + ".md", n245}, {t252 + ".md", n252}}));
  EXPECT_TRUE(leftovers(s.root).empty());
}

// ---- the closing line ------------------------------------------------------------------

// Standard output full or without a reader: the closing line is lost, so the
// run fails, though the export is complete and stays in place.
TEST(AcceptanceHardening, LostClosingLineFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full not available";
  const SealedVault v = hello_vault();
  const struct {
    RunOptions options;
    int error;
  } cases[] = {{{.stdout_file = "/dev/full"}, ENOSPC}, {{.broken_stdout = true}, EPIPE}};
  for (const auto& c : cases) {
    Scratch s;
    const fs::path dest = s.root / "out";
    const ToolRun r = run_tool(s, {s.vault(v), dest}, password_line(v).span(), c.options);
    EXPECT_EQ(r.err, std::string(kDerivingDone) +
                         "ulno-decrypt: could not write the closing line: " +
                         std::strerror(c.error) + "\n" + summary(1, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(dest), (Tree{{"Hello.md", std::string(kHelloNote)}}));
    EXPECT_TRUE(leftovers(s.root).empty());
  }
}

}  // namespace acceptance_hardening_test
