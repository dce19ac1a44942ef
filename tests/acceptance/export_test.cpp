// The exported tree seen from outside: names, contents, folders, the trash,
// attachments and rewritten embeds, snapshots, modification times, the
// closing and summary lines, undecodable items, the export's failure lines,
// the sealed-folder lines, and every vault kind unlocked by both credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acceptance/tool_runner.hpp"
#include "base/hex.hpp"
#include "support/history_writer.hpp"
#include "support/note_document.hpp"
#include "support/sealer.hpp"

namespace acceptance_export_test {

using namespace ulno_accept;
using ulno_test::ItemKind;
using ulno_test::MetaKind;
using ulno_test::SealedVault;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;
using Tree = std::map<std::string, std::string>;

const std::string kH1 = ulno::base::to_hex(ulno_test::numbered_attachment_id(1));
const std::string kH2 = ulno::base::to_hex(ulno_test::numbered_attachment_id(2));

constexpr std::string_view kFailedHeader =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:\n";

std::string note_file(std::uint32_t n) {
  return uuid_text(v7_note_id(n)) + ".uln";
}

ulno_test::VaultAttachment attachment(std::uint32_t n, std::string_view file_name,
                                      std::string_view data, ItemKind kind = ItemKind::Ula1) {
  ulno_test::VaultAttachment a;
  a.id = ulno_test::numbered_attachment_id(n);
  a.meta.content_type = "image/png";
  a.meta.filename = std::string(file_name);
  a.meta.size = data.size();
  a.meta.created_at = 1700000000000;
  a.data = data;
  a.kind = kind;
  return a;
}

// ---- the whole tree of one vault ---------------------------------------------

struct RichVault {
  std::string plan =
      "---\ntitle: Plan\nfolder: Work/2024\nupdated: 2024-01-02T03:04:05.5+01:00\n"
      "---\nSee ![[att:" +
      kH1 + "|photo.png|w=300|h=200|alt=A cat]] here.\n";
  std::string plan_lower = "---\ntitle: plan\nfolder: /Work//2024/\n---\nlower ![[att:" + kH1 +
                           "]] and ![[att:" + kH2 + "|x|align=left|w=120]]\n";
  std::string bare = "just text, no front matter\n";
  std::string trashed = "---\ntitle: Old\nfolder: Work\ntrashed: 2024-02-01T00:00:00Z\n---\nold\n";
  std::string odd = "---\ntitle: Q: what?\nfolder: a:b\n---\nq\n";
  std::string dots = "---\ntitle: ...\ntrashed: true\n---\ndots\n";
  std::string snapshot = "older plan ![[att:" + kH1 + "]]\n";
  SealedVault sealed;

  RichVault() {
    ulno_test::VaultOptions o;
    o.notes = {
        {.id = v7_note_id(1), .text = plan},
        {.id = v7_note_id(2), .text = plan_lower},
        {.id = v7_note_id(3), .text = bare},
        {.id = v7_note_id(4), .text = trashed},
        {.id = v7_note_id(5), .text = odd},
        {.id = v7_note_id(6), .text = dots},
        {.id = v7_note_id(1), .text = snapshot, .snapshot_id = v7_note_id(101)},
    };
    o.attachments = {attachment(1, "photo.png", "PNG one"), attachment(2, "photo.png", "two")};
    // Files in notes/ that are not note names are passed over.
    o.extra_files = {{"notes/x.uln", {1}},
                     {"notes/" + uuid_text(v7_note_id(7)).substr(0, 35) + "A.uln", {1}},
                     {"notes/01900000-0000-4000-8000-000000000008.uln", {1}},
                     {"notes/" + uuid_text(v7_note_id(9)) + ".md", {1}}};
    sealed = ulno_test::seal_vault(o);
  }

  Tree expected(bool history) const {
    Tree t = {
        {"Untitled.md", bare},
        {"Untitled (1).md", dots},
        {"Work/", ""},
        {"Work/2024/", ""},
        {"Work/2024/Plan.md",
         "---\ntitle: Plan\nfolder: Work/2024\nupdated: "
         "2024-01-02T03:04:05.5+01:00\n---\nSee ![[photo.png|300x200|alt=A "
         "cat]] here.\n"},
        {"Work/2024/plan (1).md",
         "---\ntitle: plan\nfolder: /Work//2024/\n---\nlower "
         "![[photo.png]] and ![[photo (1).png|120|align=left]]\n"},
        {"_trash/", ""},
        {"_trash/Old.md", trashed},
        {"a_b/", ""},
        {"a_b/Q_ what_.md", odd},
        {"attachments/", ""},
        {"attachments/photo.png", "PNG one"},
        {"attachments/photo (1).png", "two"},
    };
    if (history) {
      t["snapshots/"] = "";
      t["snapshots/" + uuid_text(v7_note_id(1)) + "__" + note_file(101)] = snapshot;
    }
    return t;
  }
};

TEST(AcceptanceExport, WholeTreeOfAProtocol01Vault) {
  const RichVault rv;
  for (const bool history : {false, true}) {
    Scratch s;
    const fs::path vault = s.vault(rv.sealed);
    const fs::path dest = s.root / "export";
    std::vector<std::string> args{vault, dest};
    if (history) args.insert(args.begin(), "--history");
    const ToolRun r = run_tool(s, args, password_line(rv.sealed).span());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, closing(dest));
    EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(5, 2, 4, 1, history ? 1 : 0, 0));
    EXPECT_EQ(tree(dest), rv.expected(history));
    EXPECT_TRUE(leftovers(s.root).empty());

    // The top of the tree is private; "updated:" sets the modification time.
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dest / "Work/2024/Plan.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1704161045);  // 2024-01-02T02:04:05Z
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  }
}

// ---- vault kinds ------------------------------------------------------------------

TEST(AcceptanceExport, EveryVaultKindUnlocksByPasswordAndByPhrase) {
  const std::string note = "---\ntitle: Two\nfolder: F\n---\nembed ![[att:" + kH1 + "|a|w=9]]\n";
  for (const MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5, MetaKind::Ntv6}) {
    ulno_test::VaultOptions o;
    o.meta.kind = kind;
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}, {.id = v7_note_id(2), .text = note}};
    o.attachments = {
        attachment(1, "a.png", "bytes", kind == MetaKind::Ulv1 ? ItemKind::Ula1 : ItemKind::Ula5)};
    const SealedVault v = ulno_test::seal_vault(o);
    const Tree expected = {{"Hello.md", std::string(kHelloNote)},
                           {"F/", ""},
                           {"F/Two.md", "---\ntitle: Two\nfolder: F\n---\nembed ![[a.png|9]]\n"},
                           {"attachments/", ""},
                           {"attachments/a.png", "bytes"}};
    for (const bool recovery : {false, true}) {
      Scratch s;
      const fs::path vault = s.vault(v);
      std::vector<std::string> args{vault, s.root / "out"};
      if (recovery) args.insert(args.begin(), "--recovery");
      const ToolRun r = run_tool(s, args, (recovery ? phrase_line(v) : password_line(v)).span());
      const std::string label =
          std::to_string(static_cast<int>(kind)) + (recovery ? " phrase" : "");
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(2, 1, 1, 0, 0, 0)) << label;
      EXPECT_EQ(tree(s.root / "out"), expected) << label;
    }
  }
}

// ---- undecodable items --------------------------------------------------------------

// A note whose document does not open as one is kept raw, listed, and the
// run ends with status 1 after the closing and summary lines.
TEST(AcceptanceExport, UndecodableItemsArePreservedAndListed) {
  ulno_test::VaultOptions o;
  o.meta.kind = MetaKind::Ntv5;
  o.notes = {
      {.id = v7_note_id(1), .text = kHelloNote},
      {.id = v7_note_id(2),
       .text = std::string_view("\x85\x6f\x4a\x83 document", 13),
       .kind = ItemKind::Nc05},
      {.id = v7_note_id(1),
       .text = "old hello\n",
       .snapshot_id = v7_note_id(50),
       .faults = {.flip_content_tag = true}},
      {.id = v7_note_id(1), .text = "older hello\n", .snapshot_id = v7_note_id(40)},
  };
  const SealedVault v = ulno_test::seal_vault(o);
  const std::string bad_snapshot = uuid_text(v7_note_id(1)) + "__" + note_file(50);
  const std::string good_snapshot = uuid_text(v7_note_id(1)) + "__" + note_file(40);
  for (const bool history : {false, true}) {
    Scratch s;
    const fs::path vault = s.vault(v);
    const fs::path dest = s.root / "out";
    std::vector<std::string> args{vault, dest};
    if (history) args.insert(args.begin(), "--history");
    const ToolRun r = run_tool(s, args, password_line(v).span());
    const unsigned failed = history ? 2 : 1;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, closing(dest));
    EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, history ? 1 : 0, failed) +
                         "ulno-decrypt: " + std::to_string(failed) +
                         " item(s) could not be decrypted; see _undecodable/ and _FAILED.txt\n");
    Tree expected = {
        {"Hello.md", std::string(kHelloNote)},
        {"_undecodable/", ""},
        {"_undecodable/" + note_file(2), as_text(v.file("notes/" + note_file(2)))},
        {"_FAILED.txt", std::string(kFailedHeader) + note_file(2) + "\n"},
    };
    if (history) {
      expected["_undecodable/" + bad_snapshot] = as_text(v.file("snapshots/" + bad_snapshot));
      expected["_FAILED.txt"] =
          std::string(kFailedHeader) + bad_snapshot + "\n" + note_file(2) + "\n";
      expected["snapshots/"] = "";
      expected["snapshots/" + good_snapshot] = "older hello\n";
    }
    EXPECT_EQ(tree(dest), expected);
    EXPECT_TRUE(leftovers(s.root).empty());
  }
}

// ---- protocol 0.2 notes ----------------------------------------------------------------

// The saved documents' bytes as the plaintext of NC05 notes.
std::string document_text(const ulno_test::ChunkBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Protocol 0.1 and 0.2 notes side by side, in a vault of either generation:
// a 0.2 note's text (typed by one actor, two concurrent edits, a merge) is
// exported like any other note, front matter and folder included, and its
// snapshot under --history.
TEST(AcceptanceExport, Protocol02NotesExportLikeTheOthers) {
  const ulno_test::note_document::Edits shared{
      .typed = "---\ntitle: Shared\nfolder: Team/Notes\n---\nAgenda:\n",
      .from_b = "- budget (B)\n",
      .from_c = "- hiring (C)\n",
      .tail = "Caf\u00e9 at 10 \u2615\n"};
  const std::string shared_text =
      "---\ntitle: Shared\nfolder: Team/Notes\n---\nAgenda:\n- hiring (C)\n- budget (B)\n"
      "Caf\u00e9 at 10 \u2615\n";
  ASSERT_EQ(ulno_test::note_document::text_of(shared), shared_text);
  const std::string shared_doc = document_text(ulno_test::note_document::document(shared));
  const std::string older = "---\ntitle: Shared\nfolder: Team/Notes\n---\nAgenda: tbd\n";
  const std::string older_doc = document_text(ulno_test::note_document::document(older));
  const std::string empty_doc = document_text(ulno_test::note_document::document(""));
  const std::string snapshot = uuid_text(v7_note_id(2)) + "__" + note_file(60);

  for (const MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5}) {
    ulno_test::VaultOptions o;
    o.meta.kind = kind;
    o.notes = {
        {.id = v7_note_id(1), .text = kHelloNote},
        {.id = v7_note_id(2), .text = shared_doc, .kind = ItemKind::Nc05},
        {.id = v7_note_id(3), .text = empty_doc, .kind = ItemKind::Nc05},
        {.id = v7_note_id(2),
         .text = older_doc,
         .kind = ItemKind::Nc05,
         .snapshot_id = v7_note_id(60)},
    };
    const SealedVault v = ulno_test::seal_vault(o);
    for (const bool recovery : {false, true}) {
      for (const bool history : {false, true}) {
        Scratch s;
        const fs::path vault = s.vault(v);
        const fs::path dest = s.root / "out";
        std::vector<std::string> args{vault, dest};
        if (recovery) args.insert(args.begin(), "--recovery");
        if (history) args.insert(args.begin(), "--history");
        const ToolRun r = run_tool(s, args, (recovery ? phrase_line(v) : password_line(v)).span());
        const std::string label = std::to_string(static_cast<int>(kind)) +
                                  (recovery ? " phrase" : "") + (history ? " history" : "");
        EXPECT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(r.out, closing(dest)) << label;
        EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(3, 0, 2, 0, history ? 1 : 0, 0))
            << label;
        Tree expected = {{"Hello.md", std::string(kHelloNote)},
                         {"Untitled.md", ""},
                         {"Team/", ""},
                         {"Team/Notes/", ""},
                         {"Team/Notes/Shared.md", shared_text}};
        if (history) {
          expected["snapshots/"] = "";
          expected["snapshots/" + snapshot] = older;
        }
        EXPECT_EQ(tree(dest), expected) << label;
        EXPECT_TRUE(leftovers(s.root).empty()) << label;
      }
    }
  }
}

// A 0.2 note whose document does not load, has no "text" key, holds a string
// rather than a text object there, or holds changes that wait for a missing
// dependency is kept raw under _undecodable/ and listed; the other notes
// still export and the run ends with status 1.
TEST(AcceptanceExport, Protocol02NotesWithoutTextAreUndecodable) {
  namespace history = ulno_test::history;
  using ambrel::op_set2::types::CowStr;
  const auto str = [](std::string s) {
    return history::Scalar{history::Scalar::Str{CowStr::owned(std::move(s))}};
  };
  const auto one_change = [](history::Op op) {
    history::History h{.actors = {ulno_test::ChunkBytes(16, 0xa1)}};
    h.changes.push_back(history::Change{.ops = {std::move(op)}});
    return document_text(ulno_test::doc::document_chunk(history::write(h).document));
  };
  ulno_test::ChunkBytes whole = ulno_test::note_document::document("whole note\n");
  const std::string truncated = document_text({whole.begin(), whole.end() - 3});
  const std::string no_text = one_change({.key = history::Key::map("title"), .value = str("t")});
  const std::string string_text =
      one_change({.key = history::Key::map("text"), .value = str("a plain string")});
  // The document holds the first change; a change on a change it lacks
  // follows it.
  const history::History three =
      ulno_test::note_document::note_history({.typed = "a", .from_b = "b", .tail = "c"});
  history::History first_only = three;
  first_only.changes.resize(1);
  ulno_test::ChunkBytes queued =
      ulno_test::doc::document_chunk(history::write(first_only).document);
  const ulno_test::ChunkBytes orphan = history::write(three).change_chunks[2];
  queued.insert(queued.end(), orphan.begin(), orphan.end());
  const std::string queued_doc = document_text(queued);

  ulno_test::VaultOptions o;
  o.meta.kind = MetaKind::Ntv5;
  o.notes = {{.id = v7_note_id(1), .text = kHelloNote},
             {.id = v7_note_id(2), .text = truncated, .kind = ItemKind::Nc05},
             {.id = v7_note_id(3), .text = no_text, .kind = ItemKind::Nc05},
             {.id = v7_note_id(4), .text = string_text, .kind = ItemKind::Nc05},
             {.id = v7_note_id(5), .text = queued_doc, .kind = ItemKind::Nc05}};
  const SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(r.err, std::string(kDerivingDone) + summary(1, 0, 0, 0, 0, 4) +
                       "ulno-decrypt: 4 item(s) could not be decrypted; see _undecodable/ and "
                       "_FAILED.txt\n");
  Tree expected = {{"Hello.md", std::string(kHelloNote)}, {"_undecodable/", ""}};
  std::string listed(kFailedHeader);
  for (std::uint32_t n = 2; n <= 5; ++n) {
    expected["_undecodable/" + note_file(n)] = as_text(v.file("notes/" + note_file(n)));
    listed += note_file(n) + "\n";
  }
  expected["_FAILED.txt"] = listed;
  EXPECT_EQ(tree(dest), expected);
  EXPECT_TRUE(leftovers(s.root).empty());
}

// ---- failed exports -------------------------------------------------------------------

TEST(AcceptanceExport, FailedExportLeavesNothingBehind) {
  const std::string embed = "---\ntitle: E\n---\n![[att:" + kH1 + "]]\n";
  struct Case {
    const char* name;
    std::string message;
    std::function<void(ulno_test::VaultOptions&)> edit;
  };
  const std::vector<Case> cases = {
      {"id not in catalog", "a referenced attachment is missing",
       [&](auto& o) { o.attachments.back().in_catalog = false; }},
      {"no catalog", "a referenced attachment is missing",
       [&](auto& o) { o.write_catalog = false; }},
      {"attachment file gone", "a referenced attachment is missing",
       [&](auto& o) { o.attachments.back().write_blob = false; }},
      {"attachment damaged", "a referenced attachment could not be decrypted",
       [&](auto& o) { o.attachments.back().faults.flip_content_tag = true; }},
      {"plaintext not UTF-8", "a note's plaintext is not valid UTF-8",
       [&](auto& o) {
         o.notes.push_back({.id = v7_note_id(3), .text = std::string_view("ok \xc3\x28", 5)});
       }},
  };
  for (const Case& c : cases) {
    ulno_test::VaultOptions o;
    o.notes = {{.id = v7_note_id(1), .text = kHelloNote}, {.id = v7_note_id(2), .text = embed}};
    o.attachments = {attachment(1, "a.png", "bytes")};
    c.edit(o);
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const ToolRun r = run_tool(s, {s.vault(v), s.root / "out"}, password_line(v).span());
    EXPECT_EQ(r.err,
              std::string(kDerivingDone) + "ulno-decrypt: export failed: " + c.message + "\n")
        << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(leftovers(s.root).empty()) << c.name;
    EXPECT_TRUE(tree(s.root / "out").empty()) << c.name;
  }
}

// ---- sealed folders ---------------------------------------------------------------------

TEST(AcceptanceExport, SealedFoldersAreReportedNotCopied) {
  const std::string captures =
      "ulno-decrypt: watch-dictated notes in captures/ cannot be opened here (sealed under a "
      "device-local key); recover them from inside the app on the device that made them\n";
  const std::string pending =
      "ulno-decrypt: files shared into the app while locked in pending-shares/sealed/ cannot be "
      "opened here (sealed under a device-local key); recover them from inside the app on the "
      "device that made them\n";
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {{}, {"captures", "pending-shares/sealed"}, ""},
      {{"captures"}, {"pending-shares"}, ""},  // a file, not a folder
      {{"pending-shares/other/x"}, {}, ""},
      {{"captures/one.bin"}, {}, captures},
      {{"pending-shares/sealed/a", "pending-shares/sealed/b"}, {}, pending},
      {{"pending-shares/sealed/a", "captures/one.bin"}, {}, captures + pending},
  };
  const SealedVault v = hello_vault();
  for (const Case& c : cases) {
    Scratch s;
    const fs::path vault = s.vault(v);
    for (const std::string& f : c.files) write_text(vault / f, "sealed bytes");
    for (const std::string& d : c.folders) fs::create_directories(vault / d);
    const ToolRun r = run_tool(s, {vault, s.root / "out"}, password_line(v).span());
    EXPECT_EQ(r.status, 0) << c.lines;
    EXPECT_EQ(r.err, std::string(kDerivingDone) + c.lines + summary(1, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.out, closing(s.root / "out"));
    EXPECT_EQ(tree(s.root / "out"), (Tree{{"Hello.md", std::string(kHelloNote)}}));
  }
}

}  // namespace acceptance_export_test
