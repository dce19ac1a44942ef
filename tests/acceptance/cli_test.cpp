// The command-line front seen from outside: usage and help, credential entry,
// the cloud-folder refusal, destination creation, the unlock failures and the
// backup container, each checked on the exact bytes of both streams and the
// exit status of the built binary.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acceptance/tool_runner.hpp"
#include "support/container_writer.hpp"
#include "support/sealer.hpp"

namespace acceptance_cli_test {

using namespace ulno_accept;
using ulno_test::MetaKind;
using ulno_test::SealedVault;

// Builds the exact stderr expected for a usage error: the tool prefix and message, a blank line,
// then the usage text with its own newline. For example, message "x" gives "ulno-decrypt: x\n\n"
// followed by the usage and "\n".
std::string usage_error(std::string_view message) {
  return "ulno-decrypt: " + std::string(message) + "\n\n" + std::string(kUsage) + "\n";
}

// ---- arguments ------------------------------------------------------------

TEST(AcceptanceCli, HelpPrintsUsageOnStdoutWhateverElseIsGiven) {
  // Help wins over everything else: extra positionals, other known flags, and a help flag placed
  // after a positional. The "secret" line on stdin must be left unread, as far as any output
  // shows.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"--help", "a", "b", "c"}, {"in", "--recovery", "-h", "--yes"}};
  for (const auto& args : cases) {
    Scratch s;
    const ToolRun r = run_tool(s, args, "secret\n");
    EXPECT_EQ(r.out, std::string(kUsage) + "\n") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
    // Help must leave no trace: neither the working folder nor the scratch home may gain an entry.
    EXPECT_TRUE(fs::is_empty(s.work()) && fs::is_empty(s.home()));
  }
}

TEST(AcceptanceCli, UsageErrorsPrintMessageThenUsageOnStderr) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Only positionals are counted in the message. "-v", "-" and "" count, so single-dash words are
  // not options, while "--recovery", "--history" and a repeated "--yes" are consumed. An unknown
  // option is reported instead of the count and regardless of "--help" on either side. "--" is
  // itself unknown, not an end-of-options marker. In the quoted name, a quote and a backslash come
  // back escaped, and a real tab comes back as the two characters backslash and t.
  const std::vector<Case> cases = {
      {{}, "expected <vault-or-backup> and <out-dir>, got 0 argument(s)"},
      {{"vault"}, "expected <vault-or-backup> and <out-dir>, got 1 argument(s)"},
      {{"a", "b", "c"}, "expected <vault-or-backup> and <out-dir>, got 3 argument(s)"},
      {{"-v", "vault", "out"}, "expected <vault-or-backup> and <out-dir>, got 3 argument(s)"},
      {{"-", "", "out"}, "expected <vault-or-backup> and <out-dir>, got 3 argument(s)"},
      {{"--recovery", "--history", "--yes", "--yes", "vault"},
       "expected <vault-or-backup> and <out-dir>, got 1 argument(s)"},
      {{"--bogus", "vault", "out"}, R"(unknown option "--bogus")"},
      {{"--help", "--bogus"}, R"(unknown option "--bogus")"},
      {{"--bogus", "--help"}, R"(unknown option "--bogus")"},
      {{"vault", "out", "--"}, R"(unknown option "--")"},
      {{"--out=x", "vault", "out"}, R"(unknown option "--out=x")"},
      {{"--a\"b\\c"}, R"(unknown option "--a\"b\\c")"},
      {{"--x\ty"}, R"(unknown option "--x\ty")"},
  };
  for (const Case& c : cases) {
    Scratch s;
    const ToolRun r = run_tool(s, c.args, "secret\n");
    EXPECT_EQ(r.err, usage_error(c.message)) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Usage errors exit with 2, apart from the status 1 that every credential, destination and
    // unlock failure below expects.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(fs::is_empty(s.work()) && fs::is_empty(s.home()));
  }
}

// ---- credential -----------------------------------------------------------

constexpr std::string_view kPhraseError =
    "ulno-decrypt: recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)\n";

// Appends n copies of word, each followed by one space, then last. For example, ("abandon", 11,
// "about") yields 12 words in all and ("abandon", 23, "abandon") yields 24.
std::string repeat_word(std::string_view word, int n, std::string_view last) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(word) + " ";
  return s + std::string(last);
}

// The credential is read and checked before the destination: a destination
// under a synced folder is not even looked at.
TEST(AcceptanceCli, BadPhraseIsRefusedBeforeAnythingElse) {
  std::string unknown_word(ulno_test::kDefaultPhrase);
  // Overwrites only the first four characters, so the phrase keeps its 24 words but its first word
  // changes.
  unknown_word.replace(0, 4, "ulno");  // "void" is the first word
  // Empty input and a lone newline get the same phrase error rather than a message of their own.
  // The 12-word phrase is refused although its form is valid, so only 24 words pass. The 24-word
  // repeat fails on the checksum alone.
  const std::vector<std::string> phrases = {
      "",
      "\n",
      repeat_word("abandon", 11, "about"),    // a valid 12-word phrase
      repeat_word("abandon", 23, "abandon"),  // 24 words, wrong checksum
      unknown_word,
  };
  for (const std::string& phrase : phrases) {
    Scratch s;
    const fs::path vault = s.vault(hello_vault());
    // The destination sits under home/Documents, which the cloud test below expects to be refused.
    // Getting the phrase error instead, with no Documents folder made, shows the credential is
    // checked first.
    const ToolRun r = run_tool(s, {"--recovery", vault, s.home() / "Documents" / "out"}, phrase);
    EXPECT_EQ(r.err, kPhraseError) << phrase;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(s.home() / "Documents"));
  }
}

TEST(AcceptanceCli, StdinThatIsNotUtf8IsACredentialError) {
  Scratch s;
  const fs::path vault = s.vault(hello_vault());
  // The two high bytes cannot occur in UTF-8, so the line is rejected while being read, before any
  // unlock attempt.
  const ToolRun r = run_tool(s, {vault, s.root / "out"}, "pass\xff\xfeword\n");
  const std::string prefix = "ulno-decrypt: read credential from stdin: ";
  // The reason after the prefix is not pinned down. These checks only demand some text beyond the
  // prefix and a single newline at the very end.
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(s.root / "out"));
}

// Trailing CR and LF in any mix are stripped, nothing else; a phrase is
// normalised (white space runs, ASCII case) before it is checked and used.
TEST(AcceptanceCli, PipedCredentialForms) {
  const SealedVault v = hello_vault();
  const std::string pw = as_text(v.password.span());
  std::string shouted;
  // Upper-cases the stored phrase and turns each single space into a space-tab-space run, so the
  // case below exercises both parts of phrase normalisation together.
  for (const char c : as_text(v.recovery_phrase.span())) {
    shouted += c == ' ' ? std::string(" \t ") : std::string(1, static_cast<char>(std::toupper(c)));
  }
  struct Case {
    bool recovery;
    std::string input;
    bool unlocks;
  };
  // Any trailing mix of CR and LF is stripped and still unlocks. A space before the newline, a
  // leading space, or a tab before the newline is kept as part of the password and so fails, which
  // shows passwords are not otherwise trimmed. Only the phrase tolerates outer blanks.
  const std::vector<Case> cases = {
      {false, pw, true},
      {false, pw + "\r\n\n", true},
      {false, pw + "\n\r\n\r", true},
      {false, pw + " \n", false},
      {false, " " + pw + "\n", false},
      {false, pw + "\t\n", false},
      {true, "  " + shouted + " \r\n", true},
  };
  for (const Case& c : cases) {
    Scratch s;
    const fs::path vault = s.vault(v);
    std::vector<std::string> args{vault, s.root / "out"};
    // The flag is put before the two positionals, the order the other tests also use.
    if (c.recovery) args.insert(args.begin(), "--recovery");
    const ToolRun r = run_tool(s, args, c.input);
    if (c.unlocks) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_text(s.root / "out" / "Hello.md"), kHelloNote);
    } else {
      // A wrong credential still prints the derivation line first, since the mismatch only shows
      // once the key has been derived.
      EXPECT_EQ(r.err, std::string(kDeriving) +
                           "ulno-decrypt: wrong password/phrase, or the vault is damaged\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// ---- destination ----------------------------------------------------------

TEST(AcceptanceCli, DestinationUnderCloudFolderIsRefusedWithoutYes) {
  struct Case {
    std::string dest;   // relative to the scratch root; "~/" means HOME
    std::string label;  // empty: not a cloud folder
  };
  // The positive cases cover Documents and Desktop under home, the mobile-documents folder, a
  // component merely containing "Dropbox", an exact "Google Drive" component, and a component
  // beginning "OneDrive". Where Dropbox and OneDrive both appear, the Dropbox label is expected.
  // The negatives show that "DocumentsOld" does not match, that lower-case "dropbox" does not
  // match (so matching is case-sensitive), and that "GoogleDrive" without the space does not
  // match.
  const std::vector<Case> cases = {
      {"~/Documents/export", "iCloud Drive"},
      {"~/Desktop/export", "iCloud Drive"},
      {"~/Library/Mobile Documents/com~apple~CloudDocs/export", "iCloud Drive"},
      {"MyDropboxStuff/export", "Dropbox"},
      {"Google Drive/export", "Google Drive"},
      {"OneDrive - Work/export", "OneDrive"},
      {"Dropbox/OneDrive/export", "Dropbox"},
      {"~/DocumentsOld/export", ""},
      {"dropbox/export", ""},
      {"GoogleDrive/export", ""},
      {"~/Downloads/export", ""},
  };
  const SealedVault v = hello_vault();
  for (const Case& c : cases) {
    Scratch s;
    const fs::path vault = s.vault(v);
    // "~/" is replaced by the scratch home; any other destination is placed under the scratch
    // root.
    const fs::path dest = c.dest.starts_with("~/") ? s.home() / c.dest.substr(2) : s.root / c.dest;
    const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
    if (c.label.empty()) {
      EXPECT_EQ(r.status, 0) << c.dest << r.err;
      EXPECT_TRUE(fs::exists(dest / "Hello.md")) << c.dest;
      continue;
    }
    EXPECT_EQ(r.err, cloud_refusal(dest, c.label)) << c.dest;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // A refusal creates nothing, not even the parent folder of the destination.
    EXPECT_FALSE(fs::exists(dest.parent_path())) << c.dest;

    // --yes goes on without a word about the cloud.
    const ToolRun yes = run_tool(s, {"--yes", vault, dest}, password_line(v).span());
    EXPECT_EQ(yes.status, 0) << c.dest << yes.err;
    // With --yes, stderr holds only the derivation-done line and the summary, whose first count is
    // the single note, with no cloud wording at all.
    EXPECT_EQ(yes.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 0));
    EXPECT_EQ(yes.out, closing(dest));
    EXPECT_EQ(read_text(dest / "Hello.md"), kHelloNote);
  }
}

// A relative destination is made absolute against the working folder before
// the cloud check and in the closing line.
TEST(AcceptanceCli, RelativeDestinationIsMadeAbsolute) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  const ToolRun refused =
      run_tool(s, {vault, "Documents/out"}, password_line(v).span(), {.cwd = s.home()});
  EXPECT_EQ(refused.err, cloud_refusal(s.home() / "Documents/out", "iCloud Drive"));

  // With no cwd option, the relative "out" resolves under the scratch work folder, as the closing
  // line and the exported file both show.
  const ToolRun r = run_tool(s, {vault, "out"}, password_line(v).span());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, closing(s.work() / "out"));
  EXPECT_EQ(read_text(s.work() / "out" / "Hello.md"), kHelloNote);
}

TEST(AcceptanceCli, DestinationThatCannotBeCreated) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path vault = s.vault(v);
  // A regular file stands where a folder is needed, blocking both destinations below.
  write_text(s.root / "file", "not a folder\n");
  struct Case {
    fs::path dest;
    int error;
  };
  // Creating a folder beneath the file fails with ENOTDIR. Naming the file itself fails with
  // EEXIST, so an existing non-folder is never adopted as the destination. The text after the path
  // is strerror's wording for that code.
  for (const Case& c :
       {Case{s.root / "file" / "sub" / "out", ENOTDIR}, Case{s.root / "file", EEXIST}}) {
    const ToolRun r = run_tool(s, {vault, c.dest}, password_line(v).span());
    EXPECT_EQ(r.err, "ulno-decrypt: could not create " + c.dest.string() + ": " +
                         std::strerror(c.error) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // The blocking file keeps its exact content in both cases.
    EXPECT_EQ(read_text(s.root / "file"), "not a folder\n");
  }
}

// ---- unlocking --------------------------------------------------------------

TEST(AcceptanceCli, UnlockFailures) {
  constexpr std::string_view kWrong =
      "ulno-decrypt: wrong password/phrase, or the vault is damaged\n";
  constexpr std::string_view kUnreadable =
      "ulno-decrypt: not a valid Ulno vault (vault.meta unreadable)\n";
  struct Case {
    const char* name;
    MetaKind kind;
    std::optional<ulno_test::WrappedKey> damaged;
    std::optional<ulno_protocol::KdfParams> kdf_in_file;
    bool recovery;
    std::string input;                  // empty: the vault's own credential
    std::string_view meta_replacement;  // "-": no vault.meta at all
    std::string err;
  };
  // A different 24-word phrase. Because its expected error is the wrong-credential one rather than
  // kPhraseError, it passes the phrase check and only fails at unlock.
  const std::string other_phrase = repeat_word("abandon", 23, "art");
  // Damage to the password root wrap looks like a wrong credential. Damaged items or group wraps
  // and out-of-range KDF parameters print the derivation line and then the unreadable-vault error.
  // A missing, unrecognised or three-byte vault.meta fails before any derivation line is printed.
  const std::vector<Case> cases = {
      {"wrong password",
       MetaKind::Ulv1,
       {},
       {},
       false,
       "not it\n",
       {},
       std::string(kDeriving) + std::string(kWrong)},
      {"wrong phrase",
       MetaKind::Ntv5,
       {},
       {},
       true,
       other_phrase,
       {},
       std::string(kDeriving) + std::string(kWrong)},
      {"damaged root wrap",
       MetaKind::Ntv6,
       ulno_test::WrappedKey::PasswordRoot,
       {},
       false,
       "",
       {},
       std::string(kDeriving) + std::string(kWrong)},
      {"damaged items wrap",
       MetaKind::Ntv5,
       ulno_test::WrappedKey::ItemsKey,
       {},
       false,
       "",
       {},
       std::string(kDeriving) + std::string(kUnreadable)},
      {"damaged group wrap",
       MetaKind::Ntv6,
       ulno_test::WrappedKey::GroupKey,
       {},
       true,
       "",
       {},
       std::string(kDeriving) + std::string(kUnreadable)},
      {"memory below range",
       MetaKind::Ulv1,
       {},
       ulno_protocol::KdfParams{4096, 1, 1, 0x13},
       false,
       "",
       {},
       std::string(kDeriving) + std::string(kUnreadable)},
      {"no vault.meta", MetaKind::Ulv1, {}, {}, false, "", "-", std::string(kUnreadable)},
      {"unknown magic",
       MetaKind::Ulv1,
       {},
       {},
       false,
       "",
       "XXXX\x01 and more bytes",
       std::string(kUnreadable)},
      {"three bytes", MetaKind::Ulv1, {}, {}, false, "", "ULV", std::string(kUnreadable)},
  };
  for (const Case& c : cases) {
    ulno_test::VaultOptions o;
    o.meta.kind = c.kind;
    o.meta.damaged_wrap = c.damaged;
    o.meta.kdf_in_file = c.kdf_in_file;
    o.notes = {{.id = ulno_test::v7_note_id(1), .text = kHelloNote}};
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const fs::path vault = s.vault(v);
    // "-" deletes vault.meta, any other non-empty text overwrites it, and an empty view leaves the
    // sealed file untouched.
    if (c.meta_replacement == "-") {
      fs::remove(vault / "vault.meta");
    } else if (!c.meta_replacement.empty()) {
      write_text(vault / "vault.meta", c.meta_replacement);
    }
    std::vector<std::string> args{vault, s.root / "out"};
    if (c.recovery) args.insert(args.begin(), "--recovery");
    // An empty input feeds the vault's own credential line, choosing the phrase or the password by
    // the recovery flag.
    const ToolRun r =
        c.input.empty() ? run_tool(s, args, (c.recovery ? phrase_line(v) : password_line(v)).span())
                        : run_tool(s, args, c.input);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    // No failure may leave anything behind under the scratch root, nor an exported note in the
    // destination.
    EXPECT_TRUE(leftovers(s.root).empty()) << c.name;
    EXPECT_FALSE(fs::exists(s.root / "out" / "Hello.md")) << c.name;
  }
}

// ---- backup container -----------------------------------------------------

std::vector<ulno_test::ContainerMember> members_of(const SealedVault& v) {
  // Copies every sealed file's path and bytes into container members, the base that each container
  // case below edits.
  std::vector<ulno_test::ContainerMember> m;
  for (const ulno_test::VaultFile& f : v.files) m.push_back({.path = f.path, .bytes = f.bytes});
  return m;
}

TEST(AcceptanceCli, ContainerIsVerifiedBeforeAnythingIsExtracted) {
  const SealedVault v = hello_vault();
  const std::string note_path = "notes/" + ulno_test::uuid_text(ulno_test::v7_note_id(1)) + ".uln";
  // Copies the vault's members, applies one edit in place, and builds a container with the given
  // options, so each case differs from an unedited container in a single way.
  auto with = [&](auto edit, ulno_test::ContainerOptions o = {}) {
    auto m = members_of(v);
    edit(m);
    return ulno_test::make_container(std::move(m), o);
  };
  auto none = [](auto&) {};
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  // Each case breaks one check, and its expected text is the reason printed after the container
  // prefix. The first is 21 zero bytes, too short to hold a header.
  const std::vector<Case> cases = {
      {"backup container too short to parse a header", std::vector<std::uint8_t>(21, 0)},
      {"backup container magic mismatch (expected ULB1)",
       ulno_test::make_container({}, {.magic = {'U', 'L', 'B', '2'}})},
      {"backup container protocol_version mismatch (expected 0x01)", with(none, {.version = 2})},
      {"backup container reserved byte must be 0x00", with(none, {.reserved = 1})},
      {"backup container member_count exceeds the reference ceiling",
       with(none, {.member_count = 0x100001})},
      {"backup container member table exceeds the reference ceiling",
       with(none, {.table_length = 0x1000001})},
      {"backup container length fields are inconsistent", with(none, {.trailing_bytes = 1})},
      {"backup container member hash mismatch (file is damaged)", with([&](auto& m) {
         // Only the note's member is marked with a bad hash; every other member stays intact.
         for (auto& x : m) x.bad_hash = x.path == note_path;
       })},
      {"backup container member path is invalid",
       with([](auto& m) { m.push_back({.path = "notes//x.uln", .bytes = {1}}); })},
      {"backup container member path is not allowlisted",
       with([](auto& m) { m.push_back({.path = "notes/readme.md", .bytes = {1}}); })},
      {"backup container has a duplicate member path",
       with([&](auto& m) { m.push_back(m.front()); })},
      {"backup container member table is not in canonical order",
       with([](auto& m) { std::swap(m.front(), m.back()); }, {.sort = false})},
      {"backup container member length exceeds its family cap",
       with([](auto& m) { m.front().bytes.resize(65'982); })},
  };
  for (const Case& c : cases) {
    Scratch s;
    const fs::path file = s.root / "vault.ulno-backup";
    ulno_test::write_container_file(file, c.bytes);
    const ToolRun r = run_tool(s, {file, s.root / "out"}, password_line(v).span());
    EXPECT_EQ(r.err, "ulno-decrypt: not a valid .ulno-backup container: " + c.text + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // Verification fails before extraction starts, so the temp folder gets no entry.
    EXPECT_TRUE(fs::is_empty(s.tmp())) << c.text;
  }
}

// An input path with nothing at its end (followed through links) names no
// vault and no container: said so before the destination is created.
TEST(AcceptanceCli, InputThatDoesNotExistIsNoVault) {
  const SealedVault v = hello_vault();
  Scratch s;
  write_text(s.root / "file", "not a folder\n");
  // The link points at a path that is never created, so following it finds nothing.
  fs::create_symlink(s.root / "nowhere", s.root / "dangling");
  // The inputs are a missing nested path, a relative name looked up from the working folder, a
  // path through a regular file, and the dangling link. Each must give the same no-vault message.
  for (const fs::path& input : {s.root / "no" / "such" / "vault", fs::path("typo-vault"),
                                s.root / "file" / "vault", s.root / "dangling"}) {
    const fs::path dest = s.root / "out";
    const ToolRun r = run_tool(s, {input, dest}, password_line(v).span());
    EXPECT_EQ(r.err, "ulno-decrypt: export failed: no vault found at that path\n") << input;
    EXPECT_EQ(r.out, "") << input;
    EXPECT_EQ(r.status, 1) << input;
    // The destination is not created when the input is missing, and nothing is unpacked into the
    // temp folder.
    EXPECT_FALSE(fs::exists(dest)) << input;
    EXPECT_TRUE(fs::is_empty(s.tmp())) << input;
  }
}

// The members land in a private folder under TMPDIR that is gone when the
// run ends, whatever its outcome.
TEST(AcceptanceCli, ValidContainerExportsLikeTheFolder) {
  ulno_test::VaultOptions o;
  // The second note's front matter names folder In/Box, which the tree-size check below counts as
  // In/, In/Box/ and its Untitled.md.
  o.notes = {{.id = ulno_test::v7_note_id(1), .text = kHelloNote},
             {.id = ulno_test::v7_note_id(2), .text = "---\nfolder: In/Box\n---\nx\n"}};
  // An extra non-note file with one byte is added. The size-four tree below shows that it produces
  // no exported entry.
  o.extra_files = {{"vault.themes", {4}}};
  const SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path folder = s.vault(v);
  const fs::path file = s.root / "backup.bin";  // any name is taken as a container
  ulno_test::write_container_file(file, ulno_test::container_from_folder(folder));
  const ToolRun from_folder = run_tool(s, {folder, s.root / "a"}, password_line(v).span());
  const ToolRun from_file = run_tool(s, {file, s.root / "b"}, password_line(v).span());
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  // The container route must print the same stderr and produce the same tree as the folder route.
  // The folder run's status is only checked through this equality.
  EXPECT_EQ(from_file.err, from_folder.err);
  EXPECT_EQ(from_file.out, closing(s.root / "b"));
  EXPECT_EQ(tree(s.root / "b"), tree(s.root / "a"));
  EXPECT_EQ(tree(s.root / "b").size(), 4u);  // Hello.md, In/, In/Box/, In/Box/Untitled.md
  EXPECT_TRUE(fs::is_empty(s.tmp()));

  // A wrong password on a container still leaves the temp folder empty.
  const ToolRun wrong = run_tool(s, {file, s.root / "c"}, "wrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(fs::is_empty(s.tmp()));

  // An empty container verifies, but holds no vault.
  const fs::path empty = s.root / "empty.ulno-backup";
  // An empty member list passes container verification. The failure then comes from the missing
  // vault.meta inside it.
  ulno_test::write_container_file(empty, ulno_test::make_container({}));
  const ToolRun none = run_tool(s, {empty, s.root / "d"}, password_line(v).span());
  EXPECT_EQ(none.err, "ulno-decrypt: not a valid Ulno vault (vault.meta unreadable)\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(fs::is_empty(s.tmp()));
}

TEST(AcceptanceCli, TempFolderThatCannotBeCreated) {
  const SealedVault v = hello_vault();
  Scratch s;
  const fs::path file = s.root / "vault.ulno-backup";
  ulno_test::write_container_file(file, ulno_test::container_from_vault(v));
  const ToolRun r =
      run_tool(s, {file, s.root / "out"}, password_line(v).span(), {.tmpdir = s.root / "missing"});
  EXPECT_EQ(r.err, std::string("ulno-decrypt: could not create temp dir: ") +
                       std::strerror(ENOENT) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(s.root / "out" / "Hello.md"));
}

}  // namespace acceptance_cli_test
