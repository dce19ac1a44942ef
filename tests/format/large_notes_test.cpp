// The fast writer of large notes (support/large_notes.hpp): at small sizes
// every form is byte for byte what the plain writers make of the same
// history, loads with the history's head, and decodes as a note to the
// shape's text (what is left of the paste once it is deleted).
#include "support/large_notes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/engine_doc.hpp"
#include "format/notes/crdt_decode.hpp"

namespace ulno_test {
namespace format_large_notes_test {

using engine_doc::loaded;

constexpr SavedForm kForms[] = {SavedForm::Document, SavedForm::Changes, SavedForm::Compressed,
                                SavedForm::Bundle};

std::string name(const LargeShape& s) {
  const char* kind = s.kind == LargeShape::Kind::Paste    ? "paste/"
                     : s.kind == LargeShape::Kind::Typing ? "typing/"
                                                          : "paste_then_delete/";
  return kind + std::to_string(s.n) + " seed " + std::to_string(s.seed) + " kept " +
         std::to_string(s.kept);
}

TEST(LargeNotes, EveryFormIsWhatThePlainWritersMake) {
  // Empty, one and two characters (the head as key, then an element), and
  // enough typing for a break in the clock and runs in every column. The
  // deletes: none (a change without ops), one (a lone successor, one
  // predecessor), two (the first counter delta apart from the next), long
  // runs of them, and all but the last character or the last few.
  const LargeShape shapes[] = {
      LargeShape::paste(0),
      LargeShape::paste(1),
      LargeShape::paste(2),
      LargeShape::paste(700, 3),
      LargeShape::typing(0),
      LargeShape::typing(1),
      LargeShape::typing(2),
      LargeShape::typing(3000, 5),
      LargeShape::paste_then_delete(0),
      LargeShape::paste_then_delete(1),
      LargeShape::paste_then_delete(2),
      LargeShape::paste_then_delete(700, 3),
      LargeShape::paste_then_delete(2, 1, 1),
      LargeShape::paste_then_delete(700, 3, 1),
      LargeShape::paste_then_delete(700, 4, 5),
  };
  for (const LargeShape& s : shapes) {
    const history::History h = large_history(s);
    const history::Written w = history::write(h);
    for (const SavedForm form : kForms) {
      SCOPED_TRACE(name(s) + " " + std::string(form_name(form)));
      EXPECT_EQ(large_note(s, form), plain_note(h, w, form));
    }
  }
}

TEST(LargeNotes, EveryFormLoadsWithTheHeadAndDecodesToTheText) {
  for (const LargeShape& s :
       {LargeShape::paste(900, 2), LargeShape::typing(900, 2),
        LargeShape::paste_then_delete(900, 2), LargeShape::paste_then_delete(900, 2, 1)}) {
    const history::Written w = history::write(large_history(s));
    const std::string text = large_note_text(s);
    for (const SavedForm form : kForms) {
      SCOPED_TRACE(name(s) + " " + std::string(form_name(form)));
      const ChunkBytes note = large_note(s, form);
      const auto got = ulno_format::notes::crdt_decode::decode_note(note);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(std::string(got->begin(), got->end()), text);
      const auto heads = loaded(note).get_heads();
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_EQ(heads[0].bytes, w.heads.at(0));
    }
  }
}

}  // namespace format_large_notes_test
}  // namespace ulno_test
