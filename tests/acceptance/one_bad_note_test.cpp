// One bad note never sinks the export. Each row of the table is a vault
// holding one good note and one bad one (too long a name, too deep a folder,
// a hostile or huge protocol 0.2 document, ...). The tool runs on it in a
// child whose address space is limited to 1 GiB, and whatever the bad note
// does, the run ends by itself: no signal, the good note exported, no staging
// folder or temporary file left, and the bad note either exported (the row
// says where and with what text) or preserved raw and listed in _FAILED.txt,
// with status 1.
//
// To add a row: give it a name, a function that makes the bad note (a
// Markdown text for a protocol 0.1 vault with markdown(), or the saved bytes
// of a protocol 0.2 document with document(); the tests/support builders
// note_document and history_writer make those), and its outcome, exports_as()
// or preserved(). Rows of one theme live in a function of their own with its
// own INSTANTIATE_TEST_SUITE_P line at the end of the file, so that themes
// added side by side do not touch each other's lines. Each row is a test of
// its own: Names/AcceptanceOneBadNote.TheOthersExportWhateverItHolds/<row>.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "acceptance/tool_runner.hpp"
#include "base/hex.hpp"
#include "platform/memory_account.hpp"
#include "support/bundle_chunk.hpp"
#include "support/byte_literals.hpp"
#include "support/concurrent_actors.hpp"
#include "support/history_writer.hpp"
#include "support/hostile_notes.hpp"
#include "support/large_notes.hpp"
#include "support/load_bombs.hpp"
#include "support/note_document.hpp"
#include "support/sealer.hpp"

namespace acceptance_one_bad_note_test {

using namespace ulno_accept;
using namespace std::chrono_literals;
using ulno_test::ItemKind;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;

constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
constexpr rlim_t kRoomyAddressSpace = rlim_t{3} << 30;
constexpr std::int64_t kPeakBound = (std::int64_t{11} << 30) / 10;
constexpr std::int64_t kCountedBound =
    static_cast<std::int64_t>(ulno::platform::memory_account::kProcessCeilingBytes) + (4 << 20);
constexpr std::uint32_t kGoodId = 1;
constexpr std::uint32_t kBadId = 2;
const std::string kFailedHeader =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:\n";
const std::string kFailedLine =
    "ulno-decrypt: 1 item(s) could not be decrypted; see _undecodable/ and _FAILED.txt\n";

// The bad note's plaintext and how it is sealed: Ul01 (Markdown, in a
// protocol 0.1 vault) or Nc05 (a saved CRDT document, in a protocol 0.2
// vault, where the good note is a document too).
struct BadNote {
  ItemKind kind = ItemKind::Ul01;
  std::string bytes;
  std::vector<ulno_test::VaultAttachment> attachments{};  // beside it in the vault
};

BadNote markdown(std::string text) {
  return {ItemKind::Ul01, std::move(text)};
}
BadNote document(const ulno_test::ChunkBytes& saved) {
  return {ItemKind::Nc05, std::string(saved.begin(), saved.end())};
}

// What becomes of the bad note.
struct Outcome {
  bool exported = false;
  std::string path;  // when exported: relative to the destination, '/'-separated
  std::string text;  // ... and its contents
  // ... or, for a long text, whether the file holds it (read a piece at a
  // time, never whole)
  std::function<bool(const fs::path&)> holds{};
  // Either exported so, or preserved: the note is at the edge of what the
  // row's address space holds.
  bool or_preserved = false;
};

Outcome exports_as(std::string path, std::string text) {
  return {true, std::move(path), std::move(text)};
}
Outcome exports_as(std::string path, std::function<bool(const fs::path&)> holds) {
  return {true, std::move(path), {}, std::move(holds)};
}
Outcome exports_or_preserved(Outcome exported) {
  exported.or_preserved = true;
  return exported;
}
Outcome preserved() {
  return {};
}

// One row: `bad` is called when the row runs, so a costly note is built
// only for its own test. The name, with every character but ASCII letters
// and digits turned into '_', names the test.
struct Row {
  std::string name;
  std::function<BadNote()> bad;
  Outcome outcome;
  // The child's address space; past the ceiling rows', it leaves the
  // tool's own memory ceiling to act, and the run's peak is checked
  // against it instead.
  rlim_t address_space = kAddressSpace;
  // Set: adds to the vault what it holds besides the two notes (they are
  // sorted by id, and ids 1 and 2 are theirs).
  std::function<void(ulno_test::VaultOptions&)> beside{};
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// The good note beside the bad one: Hello.md in the tree either way.
ulno_test::SealedVault vault_with(const Row& row, const BadNote& bad, std::string& good_saved) {
  ulno_test::VaultOptions o;
  if (bad.kind == ItemKind::Nc05) {
    o.meta.kind = ulno_test::MetaKind::Ntv5;
    const ulno_test::ChunkBytes doc = ulno_test::note_document::document(std::string(kHelloNote));
    good_saved.assign(doc.begin(), doc.end());
  } else {
    good_saved = kHelloNote;
  }
  o.notes = {{.id = v7_note_id(kGoodId), .text = good_saved, .kind = bad.kind},
             {.id = v7_note_id(kBadId), .text = bad.bytes, .kind = bad.kind}};
  o.attachments = bad.attachments;
  if (row.beside) row.beside(o);
  return ulno_test::seal_vault(o);
}

void check_row(const Row& row) {
  const BadNote bad = row.bad();
  std::string good_saved;
  const ulno_test::SealedVault v = vault_with(row, bad, good_saved);
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path dest = s.root / "out";
  RunOptions o{.timeout = 300s, .counted_peak_file = s.root / "counted_peak.txt"};
  if (!kSanitized) o.address_space = row.address_space;
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span(), o);
  // Whatever a note holds, the whole run counts at most the process's
  // ceiling of 1 GiB (and the few hundred KiB each thread gathers before
  // they count), and holds resident at most a tenth more.
  if (row.address_space > static_cast<rlim_t>(kPeakBound)) {
    EXPECT_LE(std::stoll(read_text(*o.counted_peak_file)), kCountedBound);
    if (!kSanitized) {
      EXPECT_LT(r.peak_bytes, kPeakBound);
    }
  }

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, closing(dest)) << r.err;
  EXPECT_TRUE(r.err.starts_with(std::string(kDerivingDone) + "ulno-decrypt: exported ")) << r.err;
  EXPECT_EQ(read_text(dest / "Hello.md"), kHelloNote);
  EXPECT_TRUE(leftovers(s.root).empty());
  EXPECT_TRUE(fs::is_empty(s.tmp()));
  const std::string bad_file = uuid_text(v7_note_id(kBadId)) + ".uln";
  const bool exported =
      row.outcome.exported && !(row.outcome.or_preserved && fs::exists(dest / "_FAILED.txt"));
  if (exported) {
    EXPECT_EQ(r.status, 0) << r.err;
    if (row.outcome.holds) {
      EXPECT_TRUE(row.outcome.holds(dest / row.outcome.path)) << row.outcome.path;
    } else {
      EXPECT_EQ(read_text(dest / row.outcome.path), row.outcome.text);
    }
    EXPECT_FALSE(fs::exists(dest / "_FAILED.txt"));
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(kFailedLine)) << r.err;
    EXPECT_EQ(read_text(dest / "_FAILED.txt"), kFailedHeader + bad_file + "\n");
    EXPECT_TRUE(fs::is_regular_file(dest / "_undecodable" / bad_file));
  }
}

class AcceptanceOneBadNote : public testing::TestWithParam<Row> {};

TEST_P(AcceptanceOneBadNote, TheOthersExportWhateverItHolds) {
  check_row(GetParam());
}

std::string test_name(const testing::TestParamInfo<Row>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return name;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kHan = "\xE6\xBC\xA2";  // U+6F22, three bytes
// An attachment whose name takes the 255 bytes a name may have.
const ulno_test::AttachmentId kEmbedAttachment = ulno_test::numbered_attachment_id(1);
const std::string kEmbedId = ulno::base::to_hex(kEmbedAttachment);
const std::string kLongAttachmentName = std::string(251, 'n') + ".png";
const std::string kEAcute = "\xC3\xA9";  // U+00E9, two bytes

std::string with_front_matter(const std::string& fields) {
  return "---\n" + fields + "---\nbody\n";
}

// ---- names and folders -------------------------------------------------------------

const std::string kCjkTitle = with_front_matter("title: " + repeat(kHan, 88) + "\n");
const std::string kLongFolder =
    with_front_matter("title: Note\nfolder: " + repeat(kEAcute, 150) + "\n");
const std::string kDeepFolder =
    with_front_matter("title: Deep\nfolder: " + repeat("a/", 2999) + "a\n");

std::vector<Row> name_rows() {
  return {
      // 264 bytes of title, cut to 84 characters so that ".md" fits 255.
      {"264-byte CJK title", [] { return markdown(kCjkTitle); },
       exports_as(repeat(kHan, 84) + ".md", kCjkTitle)},
      {"264-byte CJK title in a protocol 0.2 document",
       [] { return document(ulno_test::note_document::document(kCjkTitle)); },
       exports_as(repeat(kHan, 84) + ".md", kCjkTitle)},
      // 300 bytes of folder name, cut to 127 two-byte characters.
      {"300-byte folder component", [] { return markdown(kLongFolder); },
       exports_as(repeat(kEAcute, 127) + "/Note.md", kLongFolder)},
      {"3,000 nested folders", [] { return markdown(kDeepFolder); }, preserved()},
  };
}

INSTANTIATE_TEST_SUITE_P(Names, AcceptanceOneBadNote, testing::ValuesIn(name_rows()), test_name);

// ---- tables ---------------------------------------------------------------------------

const std::string kTableNote = with_front_matter("title: Tables\n");

std::vector<Row> table_rows() {
  return {
      // Saved as change chunks, whose later changes put values into a table
      // at the root: read like a map, the note exports.
      {"table road",
       [] {
         ulno_test::history::History h =
             ulno_test::note_document::note_history({.typed = kTableNote});
         ulno_test::note_document::add_table(h);
         ulno_test::ChunkBytes saved;
         for (const ulno_test::ChunkBytes& c : ulno_test::history::write(h).change_chunks)
           saved.insert(saved.end(), c.begin(), c.end());
         return document(saved);
       },
       exports_as("Tables.md", kTableNote)},
  };
}

INSTANTIATE_TEST_SUITE_P(Tables, AcceptanceOneBadNote, testing::ValuesIn(table_rows()), test_name);

// ---- many actors ------------------------------------------------------------------

// 10^5 actors each typing one letter at the start of the text, all
// concurrently (a 5.85 MB document; tests/support/concurrent_actors.hpp):
// its clocks once took 2.5 GB and a helper thread's failed allocation
// ended the process. Its text has no title: it exports as Untitled.md.
std::vector<Row> actor_rows() {
  return {
      {"10^5 concurrent actors",
       [] {
         return document(ulno_test::doc::document_chunk(
             ulno_test::history::write(ulno_test::concurrent_actors(100'000)).document));
       },
       exports_as("Untitled.md", ulno_test::concurrent_actors_text(100'000))},
  };
}

INSTANTIATE_TEST_SUITE_P(Actors, AcceptanceOneBadNote, testing::ValuesIn(actor_rows()), test_name);

// ---- memory ------------------------------------------------------------------------

const std::string kSmallNote = "---\ntitle: Small\n---\nx\n";

// The paste of 2 * 10^6 characters, in `form`, and its text.
constexpr std::size_t kPasted = 2'000'000;
ulno_test::ChunkBytes paste(ulno_test::SavedForm form) {
  return ulno_test::large_note(ulno_test::LargeShape::paste(kPasted), form);
}
std::string paste_text() {
  return ulno_test::large_text(ulno_test::LargeShape::paste(kPasted));
}

std::vector<Row> memory_rows() {
  namespace bombs = ulno_test::bombs;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return {
      // A kilobyte declaring 2^23 ops: refused by the load budget unread.
      {"compressed op bomb",
       [] { return document(bombs::compressed_op_bomb(std::uint64_t{1} << 23)); }, preserved()},
      // A paste of 2 * 10^6 characters, saved as one change chunk, as a
      // compressed one and as a bundle: honest notes, each exported whole.
      {"a paste of two million characters as a change chunk",
       [] { return document(paste(ulno_test::SavedForm::Changes)); },
       exports_as("Untitled.md", paste_text())},
      {"a paste of two million characters compressed",
       [] { return document(paste(ulno_test::SavedForm::Compressed)); },
       exports_as("Untitled.md", paste_text())},
      {"a paste of two million characters as a bundle",
       [] { return document(paste(ulno_test::SavedForm::Bundle)); },
       exports_as("Untitled.md", paste_text())},
      // The action column: 600 MiB of zeros, past the 512 MiB a note may
      // inflate in all.
      {"deflated column inflation bomb",
       [] { return document(bombs::deflated_column_bomb(0x42, 600 * kMiB, kSmallNote)); },
       preserved()},
      // An unknown column is never read, so never inflated: the note loads.
      {"deflated unknown column of 600 MiB",
       [] { return document(bombs::deflated_column_bomb(0xe5, 600 * kMiB, kSmallNote)); },
       exports_as("Small.md", kSmallNote)},
      // 8 chunks inflating to 100 MiB each: the note's inflation budget is
      // shared by them all.
      {"many-chunk inflation bomb", [] { return document(bombs::many_chunk_bomb(8, 100 * kMiB)); },
       preserved()},
  };
}

INSTANTIATE_TEST_SUITE_P(Memory, AcceptanceOneBadNote, testing::ValuesIn(memory_rows()), test_name);

// ---- chunks in any order ---------------------------------------------------------

namespace history = ulno_test::history;

ulno_test::ChunkBytes joined(std::initializer_list<const ulno_test::ChunkBytes*> parts) {
  ulno_test::ChunkBytes out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// Change 0 of `h` makes the text at "text" and types `typed` into it, one
// op per byte; the ops of the changes after it go after.
history::History typed_by(std::uint8_t actor, const std::string& typed) {
  history::History h{.actors = {ulno_test::ChunkBytes(16, actor)}};
  history::Change first{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}};
  history::Key after = history::Key::head();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    first.ops.push_back(history::Op{.obj = history::Id{1, 0},
                                    .key = after,
                                    .insert = true,
                                    .value = ulno_test::doc::str(typed.substr(i, 1))});
    after = history::Key::elem({i + 2, 0});
  }
  h.changes.push_back(std::move(first));
  return h;
}

ulno_test::ChunkBytes document_of(const history::History& h, std::size_t n) {
  history::History first{.actors = h.actors, .changes = {h.changes.begin(), h.changes.begin() + n}};
  return ulno_test::doc::document_chunk(history::write(first).document);
}

// A document chunk of change 0, a change that waits on one no chunk
// holds, the same document chunk again (adding nothing), and a change
// that waits on the first wait.
BadNote document_between_waits() {
  history::History h = typed_by(0xa1, "x");
  h.actors.push_back(ulno_test::ChunkBytes(16, 0xb2));
  const auto type = [](std::uint64_t after, const char* c) {
    return history::Op{.obj = history::Id{1, 0},
                       .key = history::Key::elem({after, 0}),
                       .insert = true,
                       .value = ulno_test::doc::str(c)};
  };
  h.changes.push_back(history::Change{.seq = 2, .start_op = 3, .deps = {0}, .ops = {type(2, "y")}});
  h.changes.push_back(
      history::Change{.actor = 1, .start_op = 4, .deps = {1}, .ops = {type(3, "z")}});
  h.changes.push_back(
      history::Change{.actor = 1, .seq = 2, .start_op = 5, .deps = {2}, .ops = {type(3, "w")}});
  const history::Written w = history::write(h);
  const ulno_test::ChunkBytes d = document_of(h, 1);
  return document(joined({&d, &w.change_chunks[2], &d, &w.change_chunks[3]}));
}

// Large edits made in one change: the front matter typed, `n` characters
// pasted after it in one change, then one change that deletes all of them,
// the middle half of them, or all of them and types "new" in their place.
// A deletion saves in a few bytes whatever it deletes.
const std::string kCutNote = "---\ntitle: Cut\n---\n";
enum class Cut : std::uint8_t { All, MiddleHalf, Replace };

history::History paste_then_cut(std::uint64_t n, Cut cut) {
  history::History h = typed_by(0xa1, kCutNote);
  const std::uint64_t last = kCutNote.size() + 1;  // the id of the last typed character
  history::Change paste{.seq = 2, .start_op = last + 1, .deps = {0}};
  history::Change edit{.seq = 3, .start_op = last + 1 + n, .deps = {1}};
  history::Key after = history::Key::elem({last, 0});
  for (std::uint64_t i = 0; i < n; ++i) {
    const history::Id id{last + 1 + i, 0};
    paste.ops.push_back(history::Op{
        .obj = history::Id{1, 0}, .key = after, .insert = true, .value = ulno_test::doc::str("p")});
    after = history::Key::elem(id);
    if (cut == Cut::MiddleHalf && (i < n / 4 || i >= n / 4 + n / 2)) continue;
    edit.ops.push_back(history::Op{.obj = history::Id{1, 0},
                                   .key = history::Key::elem(id),
                                   .action = history::Action::Delete,
                                   .pred = {id}});
  }
  if (cut == Cut::Replace) {
    history::Key at = history::Key::elem({last, 0});
    for (const char c : std::string("new")) {
      const history::Id id{edit.start_op + edit.ops.size(), 0};
      edit.ops.push_back(history::Op{.obj = history::Id{1, 0},
                                     .key = at,
                                     .insert = true,
                                     .value = ulno_test::doc::str(std::string(1, c))});
      at = history::Key::elem(id);
    }
  }
  h.changes.push_back(std::move(paste));
  h.changes.push_back(std::move(edit));
  return h;
}

std::string cut_text(std::uint64_t n, Cut cut) {
  switch (cut) {
    case Cut::All:
      return kCutNote;
    case Cut::MiddleHalf:
      return kCutNote + std::string(n / 4 + (n - n / 4 - n / 2), 'p');
    case Cut::Replace:
      return kCutNote + "new";
  }
  return {};
}

// The history `h` of three changes saved as `form`.
BadNote saved_as(const history::History& h, const std::string& form) {
  namespace bundle = ulno_test::bundle;
  using Bytes = ulno_test::ChunkBytes;
  const history::Written w = history::write(h);
  const auto& c = w.change_chunks;
  const auto z = [&c](std::size_t i) {
    return ulno_test::compressed_change_chunk(ulno_test::body_of(c[i]));
  };
  const auto d = [&h](std::size_t changes) { return document_of(h, changes); };
  const auto b = [&h](std::size_t first, std::size_t end) {
    return bundle::bundle_chunk(bundle::bundle_of(h, first, end));
  };
  // Each part is written only when the form holds it: the writers take
  // most of a row's time in the sanitized build.
  const std::map<std::string, std::vector<std::function<Bytes()>>> forms = {
      {"document", {[&] { return d(3); }}},
      {"change chunks", {[&] { return c[0]; }, [&] { return c[1]; }, [&] { return c[2]; }}},
      {"compressed change chunks",
       {[&] { return z(0); }, [&] { return z(1); }, [&] { return z(2); }}},
      {"shuffled change chunks",
       {[&] { return c[2]; }, [&] { return c[0]; }, [&] { return c[1]; }}},
      {"a document, then change chunks",
       {[&] { return d(1); }, [&] { return c[1]; }, [&] { return c[2]; }}},
      {"a change chunk, then a document", {[&] { return c[0]; }, [&] { return d(3); }}},
      {"a bundle", {[&] { return bundle::bundle_chunk(bundle::bundle_of(h)); }}},
      {"a document, then a bundle",
       {[&] { return d(1); }, [&] { return bundle::bundle_chunk(bundle::bundle_of(h, 1)); }}},
      {"several bundles",
       {[&] { return b(0, 1); }, [&] { return b(1, 2); }, [&] { return b(2, 3); }}},
      {"several bundles out of order",
       {[&] { return b(2, 3); }, [&] { return b(1, 2); }, [&] { return b(0, 1); }}},
      {"documents and changes interleaved, repeated and out of order",
       {[&] { return d(1); }, [&] { return c[2]; }, [&] { return d(2); }, [&] { return z(2); },
        [&] { return c[1]; }, [&] { return d(1); }, [&] { return d(3); }}},
  };
  Bytes saved;
  for (const auto& part : forms.at(form)) {
    const Bytes bytes = part();
    saved.insert(saved.end(), bytes.begin(), bytes.end());
  }
  return document(saved);
}

// Every form of a large edit made in one change loads and exports its text.
// "a change chunk, then a document" is a later document chunk holding the
// large deletion: its changes are bounded by the document, not by the change
// chunks' ops per saved byte.
std::vector<Row> large_edit_rows() {
  constexpr std::uint64_t kPasted = 50'000;
  std::vector<Row> rows;
  for (const char* form :
       {"document", "change chunks", "compressed change chunks", "shuffled change chunks",
        "a document, then change chunks", "a change chunk, then a document", "a bundle",
        "a document, then a bundle", "several bundles", "several bundles out of order",
        "documents and changes interleaved, repeated and out of order"}) {
    rows.push_back({std::string("select-all delete as ") + form,
                    [form] { return saved_as(paste_then_cut(kPasted, Cut::All), form); },
                    exports_as("Cut.md", cut_text(kPasted, Cut::All))});
  }
  for (const char* form : {"change chunks", "several bundles"}) {
    rows.push_back({std::string("cutting the middle half as ") + form,
                    [form] { return saved_as(paste_then_cut(kPasted, Cut::MiddleHalf), form); },
                    exports_as("Cut.md", cut_text(kPasted, Cut::MiddleHalf))});
    rows.push_back({std::string("replacing everything as ") + form,
                    [form] { return saved_as(paste_then_cut(kPasted, Cut::Replace), form); },
                    exports_as("Cut.md", cut_text(kPasted, Cut::Replace))});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LargeEdits, AcceptanceOneBadNote, testing::ValuesIn(large_edit_rows()),
                         test_name);

std::vector<Row> order_rows() {
  return {
      // Both changes wait on a change that never arrives: the note is
      // refused, whatever lies between the waits.
      {"a document chunk between changes that wait", document_between_waits, preserved()},
  };
}

INSTANTIATE_TEST_SUITE_P(Order, AcceptanceOneBadNote, testing::ValuesIn(order_rows()), test_name);

// ---- past the memory ceiling ------------------------------------------------------

// A paste of n characters, then one change deleting all but the last.
ulno_test::LargeShape pasted_and_cut(std::uint64_t n) {
  return ulno_test::LargeShape::paste_then_delete(n, 1, 1);
}
ulno_test::ChunkBytes paste_cut(std::uint64_t n, ulno_test::SavedForm form) {
  return ulno_test::large_note(pasted_and_cut(n), form);
}
std::string paste_cut_text(std::uint64_t n) {
  return ulno_test::large_note_text(pasted_and_cut(n));
}

// Small notes that describe millions of rows, objects, marks or changes,
// each at a size whose load once took the process past 1 GiB
// (support/hostile_notes.hpp), and an honest note whose load once counted
// past the ceiling. Run with room to spare in the address space,
// so that the tool's own ceiling acts: each note loads or fails alone and
// the process's peak stays under the bound. Sanitized builds, which neither
// count nor bound memory alike, run them at a tenth of the size.
std::vector<Row> ceiling_rows() {
  namespace hostile = ulno_test::hostile;
  const std::uint64_t scale = kSanitized ? 10 : 1;
  return {
      {"2^22 key sets over one another in a kilobyte",
       [scale] { return document(hostile::key_sets((std::uint64_t{1} << 22) / scale, 1 << 20)); },
       kSanitized ? exports_as("Untitled.md", "") : preserved(), kRoomyAddressSpace},
      {"8 * 10^6 maps made in one compressed change",
       [scale] {
         return document(hostile::make_maps(8'000'000 / scale, hostile::Form::Compressed));
       },
       exports_as("Untitled.md", ""), kRoomyAddressSpace},
      {"6 * 10^6 maps nested in a bundle",
       [scale] { return document(hostile::nested_maps(6'000'000 / scale)); },
       exports_as("Untitled.md", ""), kRoomyAddressSpace},
      {"32,767 marks named by one 64 KiB name",
       [scale] { return document(hostile::marks(32'767 / scale, 64 << 10)); },
       exports_as("Untitled.md", "a"), kRoomyAddressSpace},
      {"3 * 10^6 changes waiting on a missing one",
       [scale] { return document(hostile::waiting_bundle(3'000'000 / scale)); }, preserved(),
       kRoomyAddressSpace},
      {"6 * 10^6 changes without dependencies",
       [scale] { return document(hostile::independent_bundle(6'000'000 / scale)); },
       exports_as("Untitled.md", ""), kRoomyAddressSpace},
      // An honest note: 8 MB of pasted text, then a select-all delete that
      // leaves its last character, as the two change chunks it was saved in.
      {"8 * 10^6 characters pasted, then all but one deleted, as change chunks",
       [scale] { return document(paste_cut(8'000'000 / scale, ulno_test::SavedForm::Changes)); },
       exports_as("Untitled.md", paste_cut_text(8'000'000 / scale)), kRoomyAddressSpace},
  };
}

INSTANTIATE_TEST_SUITE_P(Ceiling, AcceptanceOneBadNote, testing::ValuesIn(ceiling_rows()),
                         test_name);

// ---- nothing on the process's streams ---------------------------------------------

// A note whose rows do not read fails alone, and what the engine knows of
// it goes into its error, never to standard output (every row checks that
// standard output holds the closing line alone): the cells of a key are the
// note's own words.
std::vector<Row> stream_rows() {
  return {
      {"a text element keyed by a map key too",
       [] {
         namespace history = ulno_test::history;
         auto d = history::write(ulno_test::note_document::note_history({.typed = "ab"})).document;
         // Every row's key string "text": the elements' keys then name both
         // an element and a map key.
         d.override_bytes[0x15] = ulno_test::hex_bytes("03 04 74657874");
         return document(ulno_test::doc::document_chunk(d));
       },
       preserved()},
  };
}

INSTANTIATE_TEST_SUITE_P(Streams, AcceptanceOneBadNote, testing::ValuesIn(stream_rows()),
                         test_name);

// ---- what the whole process holds -------------------------------------------------

// The process's ceiling is the whole run's: what the heap keeps after a
// load's stage frees it, and what the export holds besides the note, count
// against it too. Run with room in the address space, as the ceiling rows
// are; sanitized builds run them at a tenth of the size.
std::vector<Row> process_rows() {
  namespace hostile = ulno_test::hostile;
  const std::uint64_t scale = kSanitized ? 10 : 1;
  // Note 0 sorts first and embeds attachment 1, so that the export holds
  // the catalog of `entries` when it reaches the bad note.
  const auto catalog = [scale](ulno_test::VaultOptions& o) {
    static const std::string embedding = "---\ntitle: Embeds\n---\n![[att:" +
                                         ulno::base::to_hex(ulno_test::numbered_attachment_id(1)) +
                                         "]]\n";
    o.notes.push_back({.id = v7_note_id(0), .text = embedding, .kind = ItemKind::Ul01});
    ulno_test::VaultAttachment a;
    a.id = ulno_test::numbered_attachment_id(1);
    a.meta.content_type = "image/png";
    a.data = "x";
    o.attachments = {a};
    o.catalog_text = hostile::large_catalog(90'000 / scale, 16);
  };
  return {
      // The document's rebuild frees most of what it took before the
      // changes take theirs.
      {"a document of 3.5 * 10^6 key sets, then 1.6 * 10^7 maps in 16 change chunks",
       [scale] {
         return document(hostile::key_sets_then_maps(3'500'000 / scale, 16'000'000 / scale, 16));
       },
       exports_as("Untitled.md", ""), kRoomyAddressSpace},
      // 15 MB of catalog JSON, held whole, and a 16 MB note whose load
      // alone comes to the ceiling.
      {"a 16 MB note of 4.1 * 10^6 key sets beside a 15 MB attachments catalog",
       [scale] {
         return document(hostile::key_sets_then_padding(4'100'000 / scale, 16'000'000 / scale));
       },
       kSanitized ? exports_as("Untitled.md", "") : preserved(), kRoomyAddressSpace, catalog},
  };
}

INSTANTIATE_TEST_SUITE_P(Process, AcceptanceOneBadNote, testing::ValuesIn(process_rows()),
                         test_name);

// ---- after the load ----------------------------------------------------------

namespace hostile = ulno_test::hostile;
using hostile::TextShape;

// Whether the file holds exactly the text of `shape`, read a mebibyte at a
// time against the shape's pieces.
bool file_holds(const fs::path& path, const TextShape& shape) {
  std::ifstream in(path, std::ios::binary);
  const std::string each = shape.piece.value_or("\xEF\xBF\xBC");
  std::string want, got;
  const auto check = [&](bool last) {
    if (want.size() < (std::size_t{1} << 20) && !last) return true;
    got.resize(want.size());
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    const bool same = in.gcount() == static_cast<std::streamsize>(got.size()) && got == want;
    want.clear();
    return same;
  };
  want = shape.prefix;
  for (std::uint64_t i = 0; i < shape.n; ++i) {
    want += each;
    if (!check(false)) return false;
  }
  want += shape.suffix;
  return check(true) && in.peek() == std::ifstream::traits_type::eof();
}

Outcome exports_text(std::string path, const TextShape& shape) {
  return exports_as(std::move(path), [shape](const fs::path& p) { return file_holds(p, shape); });
}

std::function<BadNote()> note_of(const TextShape& shape) {
  return [shape] { return document(hostile::text_elements(shape)); };
}

// 84 U+FFFC: a title of them cut to 252 bytes, so that ".md" fits.
std::string cut_title() {
  std::string out;
  for (int i = 0; i < 84; ++i) out += "\xEF\xBF\xBC";
  return out;
}

TextShape title_of(std::uint64_t n) {
  return {.prefix = "---\ntitle: ", .n = n, .suffix = "\n---\nx\n"};
}
TextShape folder_of(std::uint64_t n) {
  return {.prefix = "---\ntitle: Deep\nfolder: ", .n = n, .piece = "a/", .suffix = "\n---\nx\n"};
}

// Small notes whose text is long: null elements (each read as U+FFFC) in
// the text, its first line or its title, a folder value of millions of
// parts, many embeds of an attachment with a name of 255 bytes
// (support/hostile_notes.hpp, text_elements). Each runs under an
// address-space limit that what the export once did with the text after
// its load (the text copied, the title copied, the folder value split, the
// rewritten embeds built whole) did not fit: now the note exports, or, at
// the edge of the limit, is preserved alone; the text held once, the first
// row's note exports. Sanitized builds, which have
// no limit, run them at a tenth of the size.
std::vector<Row> after_load_rows() {
  const std::uint64_t scale = kSanitized ? 10 : 1;
  // 36 MB: the text's string, grown by doubling, just passed 32 MiB.
  const TextShape first_line{.n = 12'000'000 / scale, .suffix = "\nbody\n"};
  const TextShape title = title_of(10'000'000 / scale);
  const TextShape embeds{.n = 200'000 / scale, .piece = "![[att:" + kEmbedId + "]]\n"};
  TextShape rewritten = embeds;
  rewritten.piece = "![[" + kLongAttachmentName + "]]\n";
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  return {
      // Held once, the text fits.
      {"a first line of 1.2 * 10^7 null elements", note_of(first_line),
       exports_text("Untitled.md", first_line), 128 * kMiB},
      {"a title of 10^7 null elements", note_of(title),
       exports_or_preserved(exports_text(cut_title() + ".md", title)), 128 * kMiB},
      {"a folder value of 6 * 10^6 parts", note_of(folder_of(6'000'000 / scale)), preserved(),
       192 * kMiB},
      {"a protocol 0.1 note whose folder is a/ 8.3 * 10^6 times",
       [scale] {
         return markdown(
             with_front_matter("title: Deep\nfolder: " + repeat("a/", 8'300'000 / scale) + "\n"));
       },
       preserved(), 512 * kMiB},
      {"2 * 10^5 embeds of one attachment with a 255-byte name",
       [embeds] {
         BadNote note = document(hostile::text_elements(embeds));
         note.attachments = {
             {.id = kEmbedAttachment,
              .meta = {.content_type = "image/png", .filename = kLongAttachmentName, .size = 3},
              .data = "PNG"}};
         return note;
       },
       exports_or_preserved(exports_text("Untitled.md", rewritten)), 160 * kMiB},
  };
}

INSTANTIATE_TEST_SUITE_P(AfterTheLoad, AcceptanceOneBadNote, testing::ValuesIn(after_load_rows()),
                         test_name);

// The same shapes at the sizes at which the process once went past 1 GiB
// after the load (up to 1.9 GiB): run with room, each exports (or, a folder
// value no path can hold, is preserved) and the run's peak stays under the
// bound. Sanitized builds, which do not measure the peak alike, run them
// at a hundredth of the size.
std::vector<Row> long_text_rows() {
  const std::uint64_t scale = kSanitized ? 100 : 1;
  const TextShape text{.n = 180'000'000 / scale};
  const TextShape title = title_of(100'000'000 / scale);
  return {
      {"a text of 1.8 * 10^8 null elements", note_of(text), exports_text("Untitled.md", text),
       kRoomyAddressSpace},
      {"a title of 10^8 null elements", note_of(title), exports_text(cut_title() + ".md", title),
       kRoomyAddressSpace},
      {"a folder value of 2.5 * 10^7 parts", note_of(folder_of(25'000'000 / scale)), preserved(),
       kRoomyAddressSpace},
  };
}

INSTANTIATE_TEST_SUITE_P(LongTexts, AcceptanceOneBadNote, testing::ValuesIn(long_text_rows()),
                         test_name);

}  // namespace acceptance_one_bad_note_test
