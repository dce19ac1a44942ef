// The export walk on sealed vaults: the tree of notes, names and folders,
// embeds and attachments, undecodable notes and snapshots, modification
// times, and the walk's two helpers.
#include "format/export_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "format/export_fixture.hpp"
#include "format/export_walk_inner.hpp"
#include "support/prefs_json.hpp"
#include "support/refuse_call.hpp"

namespace ulno_format::export_walk {
namespace format_export_walk_test {

using namespace testing_support;
using ulno_test::ItemKind;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;
using ulno_test::VaultNote;
using ulno_test::VaultOptions;

// The exact first line of _FAILED.txt. The tests compare the whole file, so after this line each
// preserved item's name under _undecodable/ follows on its own line, in the order the walk
// preserved them.
constexpr std::string_view kFailedHeader =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:\n";

// The name a note's sealed file has in the vault's notes folder. Its raw copy keeps the same name
// under _undecodable/ unless another copy there has already taken it.
std::string note_file(std::uint32_t n) {
  return uuid_text(v7_note_id(n)) + ".uln";
}

using WalkTest = ExportFixture;

// Notes 1, 2, ... holding the texts, which must outlive the options.
VaultOptions numbered_notes(const std::vector<std::string>& texts) {
  VaultOptions o;
  // texts[i] becomes note i + 1, so a test's text order is its note-id order. The tests below rely
  // on the earlier note winning a contested name.
  for (std::uint32_t i = 0; i < texts.size(); ++i)
    o.notes.push_back({.id = v7_note_id(i + 1), .text = texts[i]});
  return o;
}

// Each title and folder tests one naming rule. Work/Plan and Work/plan share a dedup key because
// ASCII letters fold, so the second is numbered, while Home/Plan sits in another folder and keeps
// its name. The title "..." sanitises to the fallback, so it collides with the note that has no
// front matter. "/a//b/" nests as a/b with no empty pieces, and ':' becomes '_'. Only the note
// whose trashed value is a time lands in _trash/; the one with "true" is exported at the top
// level.
TEST_F(WalkTest, WritesNotesIntoTheirFoldersUnderUniqueNames) {
  const std::vector<std::string> texts = {
      with_front_matter("title: Plan\nfolder: Work\n"),
      with_front_matter("title: plan\nfolder: Work\n"),
      with_front_matter("title: Plan\nfolder: Home\n"),
      "no front matter\n",
      with_front_matter("title: '...'\n"),
      with_front_matter("title: B\nfolder: /a//b/\n"),
      with_front_matter("title: C\nfolder: a:b\n"),
      with_front_matter("title: Old\nfolder: Work\ntrashed: 2024-01-01T00:00:00Z\n"),
      with_front_matter("title: Q: what?\ntrashed: true\n"),
  };
  VaultOptions o = numbered_notes(texts);
  const auto v = seal(o);

  // run(v) exports with the fixture's default params into dest_. A failed report carries a kind,
  // which is printed when the assertion fails.
  auto report = run(v);
  ASSERT_TRUE(report) << kind_name(report.error());
  EXPECT_EQ(tree(), (std::set<std::string>{"Work/", "Work/Plan.md", "Work/plan (1).md", "Home/",
                                           "Home/Plan.md", "Untitled.md", "Untitled (1).md", "a/",
                                           "a/b/", "a/b/B.md", "a_b/", "a_b/C.md", "_trash/",
                                           "_trash/Old.md", "Q_ what_.md"}));
  EXPECT_EQ(read(dest_ / "Work/Plan.md"), texts[0]);
  EXPECT_EQ(read(dest_ / "Untitled.md"), texts[3]);
  // The one trashed note counts only in trashed_exported, so nine notes give 8 plus 1.
  EXPECT_EQ(report->notes_exported, 8u);
  EXPECT_EQ(report->trashed_exported, 1u);
  EXPECT_EQ(report->folder_count, 6u);  // Work, Home, a, a/b, a_b, _trash
  EXPECT_EQ(report->failed_items, 0u);
  EXPECT_EQ(report->attachments_exported, 0u);
  // When nothing has failed, no failure list is written at all.
  EXPECT_FALSE(stdfs::exists(dest_ / "_FAILED.txt"));
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(WalkTest, TrashedNotesCanBeLeftOut) {
  const std::string trashed = with_front_matter("title: Old\ntrashed: 2024-01-01T00:00:00Z\n");
  const auto v = seal(
      {.notes = {{.id = v7_note_id(1), .text = trashed}, {.id = v7_note_id(2), .text = "kept\n"}}});
  StageParams p = params(v);
  // Leaving trashed notes out means the note is never written, yet it is still counted, in
  // trashed_skipped.
  p.include_trashed = false;
  RecordingHooks hooks;
  auto report = run(std::move(p), hooks);
  ASSERT_TRUE(report);
  EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md"}));
  EXPECT_EQ(report->trashed_skipped, 1u);
  EXPECT_EQ(report->trashed_exported, 0u);
  // No _trash/ folder is made when its only note is left out, so no folder is counted.
  EXPECT_EQ(report->folder_count, 0u);
  // Every note handled gets its tick, the left-out one too.
  EXPECT_EQ(hooks.ticks, (std::vector<RecordingHooks::Tick>{{1, 2, "notes"}, {2, 2, "notes"}}));
}

// Across three notes, a1 is embedded three times and exported once. a2 shares a1's filename and is
// numbered. The fourth attachment is never embedded and never written. The loop repeats the same
// export over each vault.meta kind and expects the same output every time.
TEST_F(WalkTest, EmbedsAreRewrittenAndAttachmentsDecryptedOnce) {
  const auto a1 = ulno_test::numbered_attachment_id(1);
  const auto a2 = ulno_test::numbered_attachment_id(2);
  const auto a3 = ulno_test::numbered_attachment_id(3);
  const std::string h1 = ulno::base::to_hex(a1), h2 = ulno::base::to_hex(a2),
                    h3 = ulno::base::to_hex(a3);
  const std::string first = "See ![[att:" + h1 + "]] and ![[att:" + h1 + "|photo.png|w=300]]" +
                            " and ![[att:" + h2 + "]]\n";
  const std::string second = with_front_matter("title: Again\n", "![[att:" + h1 + "]]\n");
  // A note in the attachments folder shares its names with the attachments.
  const std::string third =
      with_front_matter("title: Notes\nfolder: Attachments\n", "![[att:" + h3 + "]]\n");
  // Builds catalog metadata. a1 and a2 differ only in content_type, and they still compete for the
  // one filename photo.png.
  auto meta = [](std::string filename, std::string type) {
    return ulno_protocol::attachments_catalog::AttachmentMeta{
        .content_type = std::move(type), .filename = std::move(filename), .size = 1};
  };
  for (auto kind :
       {ulno_test::MetaKind::Ulv1, ulno_test::MetaKind::Ntv5, ulno_test::MetaKind::Ntv6}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Vault and destination are cleared each round: seal writes a fresh vault, and a destination
    // that already holds files is refused.
    stdfs::remove_all(vault_);
    stdfs::remove_all(dest_);
    const auto v = seal({
        .meta = {.kind = kind},
        .notes = {{.id = v7_note_id(1), .text = first},
                  {.id = v7_note_id(2), .text = second},
                  {.id = v7_note_id(3), .text = third}},
        .attachments = {{.id = a1, .meta = meta("photo.png", "image/png"), .data = "PNG1"},
                        {.id = a2, .meta = meta("photo.png", "image/jpeg"), .data = "PNG2"},
                        {.id = a3, .meta = meta("Notes.md", "text/markdown"), .data = "MD"},
                        {.id = ulno_test::numbered_attachment_id(4),
                         .meta = meta("unused.bin", "x/y"),
                         .data = "never embedded"}},
    });
    RecordingHooks hooks;
    auto report = run(params(v), hooks);
    ASSERT_TRUE(report) << kind_name(report.error());
    // The note folder "Attachments" and the export's "attachments" folder are two directories
    // here, yet they share taken names. The note's Notes.md claims the name first, so attachment 3
    // becomes "Notes (1).md".
    EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md", "Again.md", "Attachments/",
                                             "Attachments/Notes.md", "attachments/",
                                             "attachments/photo.png", "attachments/photo (1).png",
                                             "attachments/Notes (1).md"}));
    // The bare embed and the labelled one both name photo.png. The label is reduced to its width
    // alone, "|300", and a2's embed names the numbered file.
    EXPECT_EQ(read(dest_ / "Untitled.md"),
              "See ![[photo.png]] and ![[photo.png|300]] and ![[photo (1).png]]\n");
    EXPECT_EQ(read(dest_ / "Again.md"), with_front_matter("title: Again\n", "![[photo.png]]\n"));
    EXPECT_EQ(read(dest_ / "attachments/photo.png"), "PNG1");
    EXPECT_EQ(read(dest_ / "attachments/photo (1).png"), "PNG2");
    EXPECT_EQ(read(dest_ / "attachments/Notes (1).md"), "MD");
    // Three attachments are written, one per distinct embedded id; the unembedded fourth is not
    // counted.
    EXPECT_EQ(report->attachments_exported, 3u);
    // The attachments stage's total is 3, so only embedded attachments enter the progress count.
    EXPECT_EQ(hooks.ticks.back(), (RecordingHooks::Tick{3, 3, "attachments"}));
  }
}

// Note 2 is sealed as ItemKind::Nc05 with the text "no document", and note 3 has a flipped content
// tag. Neither yields a note. With preserve_undecodable left on, both are copied raw and listed,
// while note 1 exports.
TEST_F(WalkTest, UndecodableNotesArePreservedRawAndListed) {
  ulno_test::BlobFaults damaged;
  damaged.flip_content_tag = true;
  const auto v =
      seal({.notes = {{.id = v7_note_id(1), .text = "fine\n"},
                      {.id = v7_note_id(2), .text = "no document", .kind = ItemKind::Nc05},
                      {.id = v7_note_id(3), .text = "damaged\n", .faults = damaged}}});
  RecordingHooks hooks;
  auto report = run(params(v), hooks);
  ASSERT_TRUE(report);
  EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md", "_FAILED.txt", "_undecodable/",
                                           "_undecodable/" + note_file(2),
                                           "_undecodable/" + note_file(3)}));
  // Each raw copy is byte for byte the vault's file, read back through v.file.
  for (std::uint32_t n : {2u, 3u}) {
    const auto raw = v.file("notes/" + note_file(n));
    EXPECT_EQ(read(dest_ / "_undecodable" / note_file(n)), std::string(raw.begin(), raw.end()));
  }
  EXPECT_EQ(read(dest_ / "_FAILED.txt"),
            std::string(kFailedHeader) + note_file(2) + "\n" + note_file(3) + "\n");
  EXPECT_EQ(report->failed_items, 2u);
  EXPECT_EQ(report->notes_exported, 1u);
  // Every note gets a progress tick, the two failed ones included.
  EXPECT_EQ(hooks.ticks.size(), 3u);
  EXPECT_EQ(report->folder_count, 0u);  // _undecodable is not a note folder

  // With preserve_undecodable off, an undecodable note fails the whole export with
  // NoteDecryptFailed and the staging folder is removed. dest_ is cleared first because the
  // earlier run's tree would make the destination already exist.
  StageParams strict = params(v);
  strict.preserve_undecodable = false;
  stdfs::remove_all(dest_);
  NoopExportHooks noop;
  auto refused = run(std::move(strict), noop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Kind::NoteDecryptFailed);
  EXPECT_TRUE(staging_leftovers().empty());
}

// A snapshot file is named "<note uuid>__<snapshot uuid>.uln"; this one holds note 1's older text.
// "abc__def.uln" does not decrypt. readme.txt is neither counted in snapshot_files nor copied.
TEST_F(WalkTest, SnapshotsExportWithHistoryAndAreCountedWithout) {
  const std::string snap_name = uuid_text(v7_note_id(1)) + "__" + uuid_text(v7_note_id(9)) + ".uln";
  const auto v = seal({
      .notes = {{.id = v7_note_id(1), .text = "now\n"},
                {.id = v7_note_id(1), .text = "then\n", .snapshot_id = v7_note_id(9)},
                {.id = v7_note_id(2), .text = "no document", .kind = ItemKind::Nc05}},
      .extra_files = {{"snapshots/abc__def.uln", {'r', 'a', 'w'}}, {"snapshots/readme.txt", {'x'}}},
  });

  StageParams p = params(v);
  // With history on, decryptable snapshots go to snapshots/. Undecodable ones join the raw copies
  // and the failure list, listed ahead of the undecodable note.
  p.history = true;
  RecordingHooks hooks;
  auto report = run(std::move(p), hooks);
  ASSERT_TRUE(report);
  EXPECT_EQ(tree(),
            (std::set<std::string>{"Untitled.md", "snapshots/", "snapshots/" + snap_name,
                                   "_FAILED.txt", "_undecodable/", "_undecodable/abc__def.uln",
                                   "_undecodable/" + note_file(2)}));
  EXPECT_EQ(read(dest_ / "snapshots" / snap_name), "then\n");
  EXPECT_EQ(read(dest_ / "_undecodable/abc__def.uln"), "raw");
  EXPECT_EQ(read(dest_ / "_FAILED.txt"),
            std::string(kFailedHeader) + "abc__def.uln\n" + note_file(2) + "\n");
  EXPECT_EQ(report->snapshot_files, 2u);
  EXPECT_EQ(report->snapshots_exported, 1u);
  EXPECT_EQ(report->failed_items, 2u);
  // Two listed snapshots in byte order; the preserved one gets no tick.
  EXPECT_EQ(hooks.ticks.front(), (RecordingHooks::Tick{1, 2, "snapshots"}));
  EXPECT_EQ(hooks.ticks.at(1).stage, "notes");

  stdfs::remove_all(dest_);
  // Without history, snapshots are still counted in snapshot_files but none is read. The damaged
  // snapshot is therefore neither copied nor listed, and only note 2 fails.
  auto without = run(v);
  ASSERT_TRUE(without);
  EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md", "_FAILED.txt", "_undecodable/",
                                           "_undecodable/" + note_file(2)}));
  EXPECT_EQ(without->snapshot_files, 2u);
  EXPECT_EQ(without->snapshots_exported, 0u);
  EXPECT_EQ(without->failed_items, 1u);
}

TEST_F(WalkTest, RawCopiesNeverOverwriteEachOther) {
  // A snapshot named like a note file, and two snapshots whose names differ
  // only in case, all undecodable, beside the undecodable note itself.
  const auto v = seal({
      .notes = {{.id = v7_note_id(1), .text = "no document", .kind = ItemKind::Nc05}},
      .extra_files = {{"snapshots/" + note_file(1), {'S', 'N', 'A', 'P'}},
                      {"snapshots/ABC.uln", {'1'}},
                      {"snapshots/abc.uln", {'2'}}},
  });
  StageParams p = params(v);
  p.history = true;
  NoopExportHooks hooks;
  auto report = run(std::move(p), hooks);
  ASSERT_TRUE(report);
  // The note's own raw copy is numbered, because the snapshot named like the note file reached
  // _undecodable/ first and kept the plain name.
  const std::string copy = uuid_text(v7_note_id(1)) + " (1).uln";
  EXPECT_EQ(read(dest_ / "_undecodable" / note_file(1)), "SNAP");
  const auto raw = v.file("notes/" + note_file(1));
  EXPECT_EQ(read(dest_ / "_undecodable" / copy), std::string(raw.begin(), raw.end()));
  EXPECT_EQ(read(dest_ / "_undecodable/ABC.uln"), "1");
  // ABC.uln and abc.uln share a dedup key once ASCII letters fold, so the one preserved second is
  // numbered.
  EXPECT_EQ(read(dest_ / "_undecodable/abc (1).uln"), "2");
  // The list names each file as it was written under _undecodable/, numbered names included, so
  // every listed name can be found in that folder.
  EXPECT_EQ(read(dest_ / "_FAILED.txt"),
            std::string(kFailedHeader) + note_file(1) + "\nABC.uln\nabc (1).uln\n" + copy + "\n");
  EXPECT_EQ(report->failed_items, 4u);
}

TEST_F(WalkTest, SnapshotNamesThatAreNotUtf8AreKeptAsTheyAre) {
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = "now\n"}}});
  // Still a snapshot of note 1, though the part after "__" is not UTF-8. It is decrypted and
  // written under exactly these bytes.
  const std::string decodable = uuid_text(v7_note_id(1)) + "__\xFF.uln";
  const std::string undecodable = "\xFF\xFE.uln";
  // Sealed with the vault's own items key and key id, as a snapshot of note 1 holding "then\n", so
  // that it decrypts like any snapshot seal made.
  const auto blob = ulno_test::seal_item_blob({.note_id = v7_note_id(1)}, v.items_key.span(),
                                              v.items_key_id, ulno::base::as_bytes("then\n"));
  // Written straight into the vault after seal, beside the files seal made.
  write(vault_ / "snapshots" / decodable, std::string(blob.begin(), blob.end()));
  write(vault_ / "snapshots" / undecodable, "junk");

  StageParams p = params(v);
  p.history = true;
  NoopExportHooks hooks;
  auto report = run(std::move(p), hooks);
  ASSERT_TRUE(report) << kind_name(report.error());
  EXPECT_EQ(read(dest_ / "snapshots" / decodable), "then\n");
  EXPECT_EQ(read(dest_ / "_undecodable" / undecodable), "junk");
  // Only the undecodable snapshot is listed, and its non-UTF-8 name goes into the list unchanged.
  EXPECT_EQ(read(dest_ / "_FAILED.txt"), std::string(kFailedHeader) + undecodable + "\n");
  EXPECT_EQ(report->snapshots_exported, 1u);
  EXPECT_EQ(report->snapshot_files, 2u);
}

// Folder names and note file names share one set of taken names per parent folder. A folder "x.md"
// and a note titled "x" compete for one name, and the note with the lower id keeps it.
TEST_F(WalkTest, FolderNamesCountAsTakenInTheirParent) {
  const std::string in_folder = with_front_matter("title: inner\nfolder: x.md\n");
  const std::string titled = with_front_matter("title: x\n");
  const struct {
    std::string_view first, second;
    std::set<std::string> want;
  } cases[] = {
      // The folder comes first: the note file moves aside.
      {in_folder, titled, {"x.md/", "x.md/inner.md", "x (1).md"}},
      // The note file comes first: the folder moves aside.
      {titled, in_folder, {"x.md", "x (1).md/", "x (1).md/inner.md"}},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(vault_);
    stdfs::remove_all(dest_);
    const auto v = seal({.notes = {{.id = v7_note_id(1), .text = c.first},
                                   {.id = v7_note_id(2), .text = c.second}}});
    auto report = run(v);
    ASSERT_TRUE(report) << kind_name(report.error());
    EXPECT_EQ(tree(), c.want);
    // The one folder is counted whether it kept its name or was numbered.
    EXPECT_EQ(report->folder_count, 1u);
    EXPECT_EQ(report->notes_exported, 2u);
  }
}

// Titles and folder names past 255 bytes are cut so that they fit, and the
// cut names are de-duplicated: folders that cut to one name are one folder,
// notes that cut to one name are numbered.
TEST_F(WalkTest, LongNamesAreCutToFit) {
  // Worked numbers: each title is 301 bytes. With ".md", the stem is cut to 252 bytes so the name
  // is 255. The second title cuts to the same stem, so it is numbered and cut further, to 248
  // bytes plus " (1).md". Both f folders cut to 255 'f' and become one folder, which holds g with
  // In.md and In (1).md.
  const std::string x(300, 'x'), f(300, 'f');
  const std::vector<std::string> texts = {
      with_front_matter("title: " + x + "a\n"),
      with_front_matter("title: " + x + "b\n"),
      with_front_matter("title: In\nfolder: " + f + "/g\n"),
      with_front_matter("title: In\nfolder: " + f + "h/g\n"),
  };
  VaultOptions o = numbered_notes(texts);
  const auto v = seal(o);
  auto report = run(v);
  ASSERT_TRUE(report) << kind_name(report.error());
  const std::string folder = std::string(255, 'f') + "/g/";
  EXPECT_EQ(tree(),
            (std::set<std::string>{std::string(252, 'x') + ".md", std::string(248, 'x') + " (1).md",
                                   std::string(255, 'f') + "/", folder, folder + "In.md",
                                   folder + "In (1).md"}));
  EXPECT_EQ(read(dest_ / (std::string(248, 'x') + " (1).md")), texts[1]);
  EXPECT_EQ(read(dest_ / folder / "In (1).md"), texts[3]);
  EXPECT_EQ(report->notes_exported, 4u);
  // The two notes' folder texts give one 255-byte folder and one g inside it.
  EXPECT_EQ(report->folder_count, 2u);
}

// '/'-separated pieces of at most 200 bytes, `size` bytes in all.
std::string folder_of_size(std::size_t size) {
  // For 450 this gives 200 'd', '/', 200 'd', '/', 48 'd'. No piece passes 200 bytes, so each
  // piece is a legal name and only the total path length is under test.
  std::string out;
  while (out.size() < size) {
    if (!out.empty()) out.push_back('/');
    out.append(std::min<std::size_t>(200, size - out.size()), 'd');
  }
  return out;
}

// A note is written only where a folder path below the staging folder,
// with any name of up to 255 bytes in it, stays within the 4,095 bytes of a
// path; deeper, it is preserved raw and listed, and the others export. A
// preference folder that deep is passed over.
TEST_F(WalkTest, FoldersPastThePathLimitPreserveTheirNote) {
  // The length of the staging folder's path: the canonical root, "/out.staging-" and the process
  // id in decimal, as staging_sibling names it for this destination.
  const std::size_t staging =
      (stdfs::canonical(root_) / "out.staging-").string().size() + std::to_string(getpid()).size();
  // Two separators (after the staging path and before the file name) plus a 255-byte name. A
  // folder of exactly room bytes leaves a path of 4095, so "Fits" exports, while "fits" plus one
  // 'd' is one byte over and note 2 is kept raw.
  const std::size_t room = 4095 - staging - 2 - 255;  // the folder path below staging
  const std::string fits = folder_of_size(room);
  std::string levels;
  // 3000 levels of "a/" make a 6000-byte folder path, far past the limit before any name is added.
  for (int i = 0; i < 3000; ++i) levels += "a/";
  const std::vector<std::string> texts = {
      with_front_matter("title: Fits\nfolder: " + fits + "\n"),
      with_front_matter("title: Over\nfolder: " + fits + "d\n"),
      with_front_matter("title: Deep\nfolder: " + levels + "\n"),
      with_front_matter("title: Top\n"),
  };
  VaultOptions o = numbered_notes(texts);
  // Preference folders are made even with no note in them: "Kept" appears as an empty directory.
  // The 6000-byte one is skipped without failing the export and without an entry in the list.
  o.prefs_json = ulno_test::PrefsJson().list("deliberate_folders", {levels, "Kept"}).str();
  const auto v = seal(o);
  auto report = run(v);
  ASSERT_TRUE(report) << kind_name(report.error());
  EXPECT_EQ(read(dest_ / fits / "Fits.md"), texts[0]);
  EXPECT_EQ(read(dest_ / "Top.md"), texts[3]);
  EXPECT_TRUE(stdfs::is_directory(dest_ / "Kept"));
  // Neither note 3 nor the preference folder left any part of its path behind, not even the first
  // "a".
  EXPECT_FALSE(stdfs::exists(dest_ / "a"));
  EXPECT_EQ(read(dest_ / "_FAILED.txt"),
            std::string(kFailedHeader) + note_file(2) + "\n" + note_file(3) + "\n");
  for (std::uint32_t n : {2u, 3u}) {
    const auto raw = v.file("notes/" + note_file(n));
    EXPECT_EQ(read(dest_ / "_undecodable" / note_file(n)), std::string(raw.begin(), raw.end()));
  }
  // Fits and Top export. Over and Deep count as failures, just as undecodable notes do.
  EXPECT_EQ(report->notes_exported, 2u);
  EXPECT_EQ(report->failed_items, 2u);
  EXPECT_TRUE(staging_leftovers().empty());
}

// A file system that folds case holds a name the tree's keys keep apart
// (Été.md where "été.md" is wanted). Here the staging folder holds the
// wanted name itself beforehand, as such a file system would answer: the
// name is refused, stays taken, and the next free name is used, for note
// files in any folder and for attachments, whose embeds name the file used.
TEST_F(WalkTest, NamesTheFileSystemHoldsAlreadyTakeTheNextFreeName) {
  // Each case seeds the staging folder with files, then stages into it directly through
  // stage_export_tree_inner with the default name limit, and finalises as run would.
  const auto att = ulno_test::numbered_attachment_id(1);
  const std::string embed = "![[att:" + ulno::base::to_hex(att) + "]]\n";
  const std::string ete = "\xC3\x89t\xC3\xA9";  // Été
  const struct {
    std::vector<std::string> held;  // files in the staging folder beforehand
    std::vector<std::string> texts;
    std::set<std::string> want;                   // the tree, the files held included
    std::map<std::string, std::string> contents;  // name -> how the file ends
  } cases[] = {
      {{ete + ".md"},
       {with_front_matter("title: " + ete + "\n", "1\n"),
        with_front_matter("title: " + ete + "\n", "2\n")},
       {ete + ".md", ete + " (1).md", ete + " (2).md"},
       {{ete + " (1).md", "1\n"}, {ete + " (2).md", "2\n"}}},
      {{"Work/a.md", "Work/a (1).md"},
       {with_front_matter("title: a\nfolder: Work\n", "1\n"),
        with_front_matter("title: a\nfolder: work\n", "2\n")},
       {"Work/", "work/", "Work/a.md", "Work/a (1).md", "Work/a (2).md", "work/a (3).md"},
       {{"Work/a (2).md", "1\n"}, {"work/a (3).md", "2\n"}}},
      {{"attachments/photo.png"},
       {with_front_matter("title: P\n", embed)},
       {"P.md", "attachments/", "attachments/photo.png", "attachments/photo (1).png"},
       {{"P.md", "![[photo (1).png]]\n"}, {"attachments/photo (1).png", "PNG"}}},
  };
  // In the second case Work/ and work/ are separate directories. Yet "a (3).md" in work/ shows
  // that names taken in Work/, the refused held ones included, count as taken in work/ as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held.front());
    stdfs::remove_all(vault_);
    stdfs::remove_all(dest_);
    VaultOptions o = numbered_notes(c.texts);
    o.attachments = {{.id = att,
                      .meta = {.content_type = "image/png", .filename = "photo.png", .size = 1},
                      .data = "PNG"}};
    const auto v = seal(o);
    // The staging folder has a fixed name, so the held files can be placed before staging.
    // finalize_export then moves the folder to dest_ with the held files still in it.
    const stdfs::path staging = root_ / "out.staging-test";
    stdfs::create_directory(staging);
    for (const std::string& held : c.held) write(staging / held, "held");
    StageParams p = params(v);
    NoopExportHooks hooks;
    auto staged =
        stage_export_tree_inner(p, staging.string(), ulno::platform::kMaxNameBytes, hooks);
    ASSERT_TRUE(staged) << kind_name(staged.error());
    auto report = finalize_export(std::move(*staged), vault_.string(), v.items_key.clone(),
                                  v.items_key_id, hooks);
    ASSERT_TRUE(report) << kind_name(report.error());
    EXPECT_EQ(tree(), c.want);
    // with_front_matter puts the body after the front matter, so only the file's end is compared.
    // The held files still read "held".
    for (const auto& [name, body] : c.contents)
      EXPECT_TRUE(read(dest_ / name).ends_with(body)) << name << ": " << read(dest_ / name);
    // Every note still exports; a held name costs a number, never a note.
    EXPECT_EQ(report->notes_exported, c.texts.size());
  }
}

// A top-level note whose file's path would pass the path limit, beside a
// destination of about 3,830 bytes, is kept raw and listed like a note whose
// folders go too deep; a shorter name beside it exports.
TEST_F(WalkTest, ANoteFilePastThePathLimitIsKeptRaw) {
  // Builds a 3830-byte destination: 200-byte directories while the path is under 3629 bytes, then
  // a last component sized to reach 3830 with its separator. Only the parent is created; the
  // export makes the destination itself.
  stdfs::path deep = root_;
  while (deep.string().size() < 3830 - 201) deep /= std::string(200, 'd');
  deep /= std::string(3830 - deep.string().size() - 1, 'e');
  stdfs::create_directories(deep.parent_path());
  // A 254-byte file name below the staging folder beside this destination passes 4095 bytes.
  // "Short.md", the failure list and the raw copy's path all fit.
  const std::vector<std::string> texts = {
      with_front_matter("title: " + std::string(251, 'x') + "\n"),  // 254 bytes with ".md"
      with_front_matter("title: Short\n"),
  };
  const auto v = seal(numbered_notes(texts));
  StageParams p = params(v);
  p.dest = deep.string();
  NoopExportHooks hooks;
  auto report = run(std::move(p), hooks);
  ASSERT_TRUE(report) << kind_name(report.error());
  EXPECT_EQ(tree(deep), (std::set<std::string>{"Short.md", "_FAILED.txt", "_undecodable/",
                                               "_undecodable/" + note_file(1)}));
  EXPECT_EQ(read(deep / "_FAILED.txt"), std::string(kFailedHeader) + note_file(1) + "\n");
  const auto raw = v.file("notes/" + note_file(1));
  EXPECT_EQ(read(deep / "_undecodable" / note_file(1)), std::string(raw.begin(), raw.end()));
  EXPECT_EQ(report->notes_exported, 1u);
  EXPECT_EQ(report->failed_items, 1u);
}

// A name the file system refuses as too long, though it fits the limit the
// walk was given (here 200 bytes where the fixture takes 143): the note
// whose file, folder or embedded attachment it names is kept raw and
// listed, and gives back what it took; a preference folder so named is
// passed over; the other notes export.
TEST_F(WalkTest, ANameRefusedAsTooLongKeepsItsNoteRaw) {
  // 75 two-byte characters make 150 bytes: over the 143 the file system takes here, under the 200
  // the walk is given.
  std::string zhe, e_acute;  // two bytes each
  for (int i = 0; i < 75; ++i) {
    zhe += "\xD0\x96";
    e_acute += "\xC3\xA9";
  }
  const auto att = ulno_test::numbered_attachment_id(1);
  const std::vector<std::string> texts = {
      with_front_matter("title: Fine\n"),
      with_front_matter("title: " + zhe + "\n"),  // 150 bytes of title
      with_front_matter("title: Note\nfolder: " + e_acute + "\n"),
      with_front_matter("title: Pictures\n", "![[att:" + ulno::base::to_hex(att) + "]]\n"),
  };
  VaultOptions o = numbered_notes(texts);
  // A 150-byte attachment filename, likewise between the two limits. Note 4 embeds it.
  o.attachments = {
      {.id = att,
       .meta = {.content_type = "image/png", .filename = std::string(146, 'p') + ".png", .size = 3},
       .data = "PNG"}};
  o.prefs_json = ulno_test::PrefsJson().list("deliberate_folders", {e_acute + "/Kept"}).str();
  const auto v = seal(o);
  const stdfs::path staging = root_ / "out.staging-test";
  stdfs::create_directory(staging);
  // While fs lives, names past 143 bytes under the canonical root are refused as too long. Its
  // lifetime covers both staging and finalisation.
  const ulno_test::RefuseCall fs(
      ulno_test::long_names_environment(stdfs::canonical(root_).string(), 200, 143));
  NoopExportHooks hooks;
  // The walk's own limit is 200, so none of the three names is cut first; each reaches the file
  // system whole and is refused.
  auto staged = stage_export_tree_inner(params(v), staging.string(), 200, hooks);
  ASSERT_TRUE(staged) << kind_name(staged.error());
  auto report = finalize_export(std::move(*staged), vault_.string(), v.items_key.clone(),
                                v.items_key_id, hooks);
  ASSERT_TRUE(report) << kind_name(report.error());
  std::set<std::string> want = {"Fine.md", "_FAILED.txt", "_undecodable/"};
  std::string listed(kFailedHeader);
  for (std::uint32_t n : {2u, 3u, 4u}) {
    want.insert("_undecodable/" + note_file(n));
    listed += note_file(n) + "\n";
  }
  EXPECT_EQ(tree(), want);
  EXPECT_EQ(read(dest_ / "_FAILED.txt"), listed);
  // Note 4 is kept raw for its attachment alone, and the attachment it took is given back: none is
  // exported and no folder is counted.
  EXPECT_EQ(report->notes_exported, 1u);
  EXPECT_EQ(report->failed_items, 3u);
  EXPECT_EQ(report->attachments_exported, 0u);
  EXPECT_EQ(report->folder_count, 0u);
}

// The failure list's name is taken before any note is walked. Note 1's folder, walked before note
// 2 fails, becomes "_FAILED (1).txt", and the list still gets the plain name.
TEST_F(WalkTest, TheFailureListNeverMeetsAFolder) {
  const std::string text = with_front_matter("title: a\nfolder: _FAILED.txt\n");
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = text},
                                 {.id = v7_note_id(2), .text = "x", .kind = ItemKind::Nc05}}});
  auto report = run(v);
  ASSERT_TRUE(report) << kind_name(report.error());
  EXPECT_TRUE(stdfs::is_regular_file(dest_ / "_FAILED.txt"));
  EXPECT_TRUE(stdfs::is_regular_file(dest_ / "_FAILED (1).txt/a.md"));
}

TEST_F(WalkTest, UpdatedTimeBecomesTheModificationTime) {
  const std::string updated = with_front_matter("title: U\nupdated: 2024-01-01T12:00:00.5Z\n");
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = updated},
                                 {.id = v7_note_id(2), .text = "plain\n"}}});
  ASSERT_TRUE(run(v));
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "U.md").c_str(), &st), 0);
  // Both the whole seconds and the half-second fraction of the updated time carry into st_mtim: .5
  // becomes 500000000 nanoseconds.
  EXPECT_EQ(st.st_mtim.tv_sec, 1704110400);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  ASSERT_EQ(::stat((dest_ / "Untitled.md").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1704110400);  // the time of the write
}

// Files in notes/ whose names are not a lower-case version-7 UUID with ".uln" are neither read nor
// counted as failures. This covers an upper-case digit, the version digit set to 4 at index 14, a
// non-hex letter, another extension and a short name.
TEST_F(WalkTest, OnlyVersion7NoteNamesAreListed) {
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = "only me\n"}}});
  std::string upper = uuid_text(v7_note_id(2));
  upper[0] = 'A';
  std::string v4 = uuid_text(v7_note_id(3));
  v4[14] = '4';
  std::string not_hex = uuid_text(v7_note_id(5));
  not_hex[0] = 'g';
  for (const std::string& name : {std::string("x.uln"), upper + ".uln", v4 + ".uln",
                                  uuid_text(v7_note_id(4)) + ".md", not_hex + ".uln"})
    write(vault_ / "notes" / name, "not read");
  auto report = run(v);
  ASSERT_TRUE(report);
  EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md"}));
  EXPECT_EQ(report->failed_items, 0u);

  // A folder named like a note file is set aside unread: a failed item,
  // named in the report, with nothing under _undecodable/.
  stdfs::create_directory(vault_ / "notes" / note_file(7));
  stdfs::remove_all(dest_);
  auto passed_over = run(v);
  ASSERT_TRUE(passed_over);
  EXPECT_EQ(tree(), (std::set<std::string>{"Untitled.md"}));
  EXPECT_EQ(passed_over->failed_items, 1u);
  // not_regular names the skipped entry by its path relative to the vault.
  EXPECT_EQ(passed_over->not_regular, std::vector<std::string>{"notes/" + note_file(7)});

  // No notes folder at all: nothing to export, no failure.
  stdfs::remove_all(vault_ / "notes");
  stdfs::remove_all(dest_);
  auto empty = run(v);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(tree().empty());
}

// "\xC3(" is a lead byte with no continuation. A note that fails to decrypt is preserved, but
// decrypted text that is not UTF-8 fails the whole export, and no destination is made.
TEST_F(WalkTest, PlaintextThatIsNotUtf8FailsTheExport) {
  const auto v = seal({.notes = {{.id = v7_note_id(1), .text = "fine\n"},
                                 {.id = v7_note_id(2), .text = "bad \xC3(\n"}}});
  auto report = run(v);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Kind::InvalidPlaintextEncoding);
  EXPECT_TRUE(staging_leftovers().empty());
  EXPECT_FALSE(stdfs::exists(dest_));
}

// The hash parsed from vault.meta must equal the one seal wrote. The result is an error, or a
// success holding an optional hash.
TEST_F(WalkTest, AccountNumberHashComesFromVaultMeta) {
  const auto v = seal({});
  auto hash = read_account_number_hash_blocking(vault_.string());
  ASSERT_TRUE(hash && *hash);
  EXPECT_EQ(**hash, v.account_hash);

  // A vault.meta of another form gives success with no hash; only a missing file is an error.
  write(vault_ / "vault.meta", std::string("XXXX") + std::string(400, '\0'));
  auto foreign = read_account_number_hash_blocking(vault_.string());
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign);

  stdfs::remove(vault_ / "vault.meta");
  auto missing = read_account_number_hash_blocking(vault_.string());
  ASSERT_FALSE(missing);
  // The failed open's errno, ENOENT here, is passed through in os_error.
  EXPECT_EQ(missing.error().os_error, ENOENT);
}

// A vault.meta file that exists but does not parse stops the export with InvalidVaultMeta. A
// vault.meta that is a folder gives VaultNotFound instead.
TEST_F(WalkTest, UnreadableVaultMetaStopsTheWalk) {
  // vault.meta is a file (the staging check) that does not parse.
  const auto v = seal({});
  write(vault_ / "vault.meta", "junk");
  auto report = run(v);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Kind::InvalidVaultMeta);
  EXPECT_TRUE(staging_leftovers().empty());
}

}  // namespace format_export_walk_test
}  // namespace ulno_format::export_walk
