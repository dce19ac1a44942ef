// A refused allocation anywhere in a note's load fails that load alone. For
// small notes of every road a load takes (a document chunk, change chunks,
// compressed change chunks, a bundle, changes that wait for a later chunk,
// marks, nested maps), the load runs again and again with the n-th count
// its memory ceiling receives refused, n = 1, 2, ..., until a run sees no
// refusal. Each run fails with TooLarge or gives the note's text exactly;
// the memory account comes back to where it stood; the load after it, with
// nothing refused, gives what the first load gave; and no run ends the
// process or hangs. Some notes are written with the change collector's
// helper threads forced on, so that refusals land while the helpers start
// and while they draft.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "ambrel/document/auto_commit.hpp"
#include "platform/memory_account.hpp"
#include "support/change_chunk.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "support/hostile_notes.hpp"
#include "support/large_notes.hpp"
#include "support/note_document.hpp"

namespace ambrel_refusal_sweep_test {

using ulno_test::ChunkBytes;
using ulno_test::LargeShape;
using ulno_test::SavedForm;
namespace account = ulno::platform::memory_account;
namespace collector = ambrel::op_set2::change::collector;
namespace hostile = ulno_test::hostile;
using Kind = ambrel::error::AmbrelError::Kind;

// What a load gave: its error's kind, or the note's text and heads.
struct Outcome {
  std::optional<Kind> error;
  std::string message;  // the error's, for the failure messages
  std::string text;
  std::vector<ambrel::types::ChangeHash> heads;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.error == b.error && a.text == b.text && a.heads == b.heads;
  }
  friend std::ostream& operator<<(std::ostream& o, const Outcome& x) {
    if (x.error) return o << "error: " << x.message;
    return o << "text of " << x.text.size() << " bytes, " << x.heads.size() << " heads";
  }
};

// Loads `bytes` as the export does (changes left waiting fail the load),
// and reads the text at the root key "text" once the load is over.
Outcome load_note(const ChunkBytes& bytes) {
  Outcome out;
  auto doc = ambrel::AutoCommit::load(bytes, ambrel::WaitingChanges::Error);
  if (!doc) {
    out.error = doc.error().kind();
    out.message = doc.error().message();
    return out;
  }
  out.heads = doc->document().get_heads();
  const auto text = doc->get(ambrel::exid::ExId::root(), "text");
  EXPECT_TRUE(text && *text);
  if (!text || !*text) return out;
  const auto read = doc->document().text_for((*text)->second, doc->get_scope(std::nullopt));
  EXPECT_TRUE(read);
  if (read) out.text = *read;
  return out;
}

// The collector's helpers forced on while it lives, for every history of
// 16 records or more, in batches of 32 (so that the helpers go through
// several and wait for the ones before to be sealed).
class ForcedHelpers {
 public:
  explicit ForcedHelpers(unsigned helpers) {
    if (helpers > 0) collector::testing::force_helpers(helpers, 16, 32);
  }
  ForcedHelpers(const ForcedHelpers&) = delete;
  ForcedHelpers& operator=(const ForcedHelpers&) = delete;
  ~ForcedHelpers() { collector::testing::force_helpers(0, 0, 0); }
};

ChunkBytes concat(const std::vector<ChunkBytes>& chunks) {
  ChunkBytes out;
  for (const ChunkBytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Three actors' concurrent edits, then a table at the root key "meta" (a
// map in the document besides the text).
const ulno_test::note_document::Edits kEdits{
    .typed = "Refused\n", .from_b = "b\u00e9", .from_c = "c", .tail = "!"};

ulno_test::history::History edits_with_table() {
  auto h = ulno_test::note_document::note_history(kEdits);
  ulno_test::note_document::add_table(h);
  return h;
}

ChunkBytes edits_as(SavedForm form) {
  const auto h = edits_with_table();
  return ulno_test::plain_note(h, ulno_test::history::write(h), form);
}

// The change chunks of the edits, the last first: every change but the
// last waits for a chunk after it.
ChunkBytes edits_waiting_for_later_chunks() {
  auto chunks = ulno_test::history::write(edits_with_table()).change_chunks;
  std::reverse(chunks.begin(), chunks.end());
  return concat(chunks);
}

ChunkBytes shape_as(const LargeShape& s, SavedForm form) {
  return ulno_test::large_note(s, form);
}

// The edits' change chunks but the first: the others wait for it, and the
// load fails when none is left to come.
ChunkBytes edits_missing_their_first_change() {
  auto chunks = ulno_test::history::write(edits_with_table()).change_chunks;
  chunks.erase(chunks.begin());
  return concat(chunks);
}

struct Note {
  const char* name;
  std::function<ChunkBytes()> bytes;
  std::string text;
  unsigned helpers = 0;                      // forced collector helpers (0: as the machine gives)
  std::optional<Kind> fails = std::nullopt;  // the load's error, with nothing refused
};

TEST(RefusalSweep, EveryRefusalFailsTheLoadAloneOrChangesNothing) {
  const std::string edits_text = ulno_test::note_document::text_of(kEdits);
  const Note notes[] = {
      {"document chunk", [] { return edits_as(SavedForm::Document); }, edits_text},
      {"change chunks", [] { return edits_as(SavedForm::Changes); }, edits_text},
      {"compressed change chunks", [] { return edits_as(SavedForm::Compressed); }, edits_text},
      {"bundle", [] { return edits_as(SavedForm::Bundle); }, edits_text},
      {"changes that wait for a later chunk", edits_waiting_for_later_chunks, edits_text},
      {"typing as a document chunk, two helpers",
       [] { return shape_as(LargeShape::typing(150), SavedForm::Document); },
       ulno_test::large_note_text(LargeShape::typing(150)), 2},
      {"typing as a bundle, three helpers",
       [] { return shape_as(LargeShape::typing(150), SavedForm::Bundle); },
       ulno_test::large_note_text(LargeShape::typing(150)), 3},
      {"a paste and its deletion as change chunks",
       [] { return shape_as(LargeShape::paste_then_delete(40), SavedForm::Changes); },
       ulno_test::large_note_text(LargeShape::paste_then_delete(40))},
      {"a paste as a document chunk",
       [] { return shape_as(LargeShape::paste(60), SavedForm::Document); },
       ulno_test::large_note_text(LargeShape::paste(60))},
      // A change of more ops than slots hold, its rows out of op order.
      {"key sets as a document chunk", [] { return hostile::key_sets(40); }, ""},
      {"marks", [] { return hostile::marks(12, 5); }, "a"},
      {"nested maps", [] { return hostile::nested_maps(12); }, ""},
      {"independent changes as a bundle, two helpers",
       [] { return hostile::independent_bundle(150); }, "", 2},
      // Notes that fail: the changes rebuilt whole to report heads that
      // do not match, and changes left waiting.
      {"key sets under a wrong head", [] { return hostile::key_sets(40, 0, true); }, "", 0,
       Kind::Load},
      {"changes missing their first", edits_missing_their_first_change, "", 0, Kind::MissingDeps},
  };
  for (const Note& note : notes) {
    SCOPED_TRACE(note.name);
    const ForcedHelpers forced(note.helpers);
    const ChunkBytes bytes = note.bytes();
    account::testing::refuse_nth_take(0);
    const Outcome first = load_note(bytes);
    ASSERT_EQ(first.error, note.fails) << first.message;
    ASSERT_EQ(first.text, note.text);
    for (std::uint64_t n = 1;; ++n) {
      // What the account holds is read before any check: a failed check
      // takes memory of its own (and the run is repeated to say why).
      const std::int64_t held = account::held();
      account::testing::refuse_nth_take(n);
      std::optional<Outcome> got = load_note(bytes);
      const std::uint64_t seen = account::testing::takes_under_ceiling();
      account::testing::refuse_nth_take(0);
      const bool sound = got->error == Kind::TooLarge || *got == first;
      got.reset();
      const std::int64_t held_after = account::held();
      if (!sound) {
        account::testing::refuse_nth_take(n);
        const Outcome again = load_note(bytes);
        account::testing::refuse_nth_take(0);
        ADD_FAILURE() << "refused count " << n << ": " << again;
      }
      EXPECT_TRUE(ulno_test::gave_back_all(held, held_after))
          << "refused count " << n << ": held " << held << " before, " << held_after << " after";
      EXPECT_EQ(load_note(bytes), first) << "after refused count " << n;
      if (seen < n) break;
    }
  }
}

}  // namespace ambrel_refusal_sweep_test
