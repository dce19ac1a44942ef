// The fast writer of large notes (support/large_notes.hpp): at small sizes
// every form is byte for byte what the plain writers make of the same
// history, and loads to the shape's text with the history's head.
#include "support/large_notes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/engine_doc.hpp"
#include "support/bundle_chunk.hpp"

namespace ulno_test {
namespace ambrel_large_notes_test {

using engine_doc::at_root;
using engine_doc::loaded;

constexpr SavedForm kForms[] = {SavedForm::Document, SavedForm::Changes, SavedForm::Compressed,
                                SavedForm::Bundle};

std::string name(const LargeShape& s) {
  return (s.kind == LargeShape::Kind::Paste ? "paste/" : "typing/") + std::to_string(s.n) +
         " seed " + std::to_string(s.seed);
}

// `h` in `form`, by the plain writers.
ChunkBytes plain(const history::History& h, const history::Written& w, SavedForm form) {
  ChunkBytes out;
  const auto append = [&out](const ChunkBytes& c) { out.insert(out.end(), c.begin(), c.end()); };
  switch (form) {
    case SavedForm::Document:
      return doc::document_chunk(w.document);
    case SavedForm::Changes:
      for (const ChunkBytes& c : w.change_chunks) append(c);
      break;
    case SavedForm::Compressed:
      for (const ChunkBytes& c : w.change_chunks) append(compressed_change_chunk(body_of(c)));
      break;
    case SavedForm::Bundle:
      return bundle::bundle_chunk(bundle::bundle_of(h));
  }
  return out;
}

TEST(LargeNotes, EveryFormIsWhatThePlainWritersMake) {
  // Empty, one and two characters (the head as key, then an element), and
  // enough typing for a break in the clock and runs in every column.
  const LargeShape shapes[] = {LargeShape::paste(0),  LargeShape::paste(1),
                               LargeShape::paste(2),  LargeShape::paste(700, 3),
                               LargeShape::typing(0), LargeShape::typing(1),
                               LargeShape::typing(2), LargeShape::typing(3000, 5)};
  for (const LargeShape& s : shapes) {
    const history::History h = large_history(s);
    const history::Written w = history::write(h);
    for (const SavedForm form : kForms) {
      SCOPED_TRACE(name(s) + " " + std::string(form_name(form)));
      EXPECT_EQ(large_note(s, form), plain(h, w, form));
    }
  }
}

TEST(LargeNotes, EveryFormLoadsToTheTextAndTheHead) {
  for (const LargeShape& s : {LargeShape::paste(900, 2), LargeShape::typing(900, 2)}) {
    const history::Written w = history::write(large_history(s));
    const std::string text = large_text(s);
    for (const SavedForm form : kForms) {
      SCOPED_TRACE(name(s) + " " + std::string(form_name(form)));
      const ambrel::Ambrel d = loaded(large_note(s, form));
      const auto got = d.text_for(at_root(d, "text"), std::nullopt);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, text);
      const auto heads = d.get_heads();
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_EQ(heads[0].bytes, w.heads.at(0));
    }
  }
}

}  // namespace ambrel_large_notes_test
}  // namespace ulno_test
