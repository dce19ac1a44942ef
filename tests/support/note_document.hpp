// Test-only saved documents of protocol 0.2 notes, written with the history
// writer (support/history_writer.hpp): the root key "text" holds a text
// object whose visible text is the note.
//
// The history of note_history, with actors A < B < C (16 bytes each):
//   change 0 (A)        makes the text at "text" and types `typed`
//   change 1 (B, on 0)  types `from_b` after the last character of `typed`
//   change 2 (C, on 0)  types `from_c` there too, concurrently with change 1
//   change 3 (A, on 1 and 2) types `tail` after the last character
// Changes 1 and 2 start at the same counter, so C's characters stand first
// (the greater id first); the note reads typed + from_c + from_b + tail.
// An empty piece's change is left out.
//
// Worked example: {"ab", "B", "C", "!"} reads "abCB!".
#pragma once

#include <string>

#include "support/history_writer.hpp"

namespace ulno_test::note_document {

struct Edits {
  std::string typed{};   // by A, one op per code point
  std::string from_b{};  // by B, concurrent with from_c
  std::string from_c{};  // by C
  std::string tail{};    // by A, after merging both
};

// The text a reader of the document sees.
std::string text_of(const Edits& e);

history::History note_history(const Edits& e);

// `h` (a note_history) followed by two changes that leave the text as it
// is: A makes a table at the root key "meta" and puts "created" and
// "pinned" into it; then B, having seen that, overwrites "pinned".
void add_table(history::History& h);

// The saved document: one document chunk of note_history(e).
ChunkBytes document(const Edits& e);

// The same note typed by A alone.
inline ChunkBytes document(const std::string& text) {
  return document(Edits{.typed = text});
}

}  // namespace ulno_test::note_document
