// Test-only seeded history of one person writing a long text, shaped like
// real writing rather than pure appends: one actor (16 bytes of 0x33), a
// first change that makes the text at the root key "text", then one change
// per keystroke, each on the one before.
//
// - About three keystrokes in four type a character at the cursor: words
//   of 2 to 9 letters, spaces, a full stop now and then, and a newline
//   ending a paragraph every few hundred characters.
// - About one in four deletes: mostly backspaces right after typing (a run
//   of one to a few, never more than was just typed), sometimes a selection
//   of 2 to 30 characters around the cursor deleted in one keystroke (one
//   delete op per character, in one change).
// - Every few hundred keystrokes the cursor jumps (no change is made):
//   mostly back into an earlier paragraph, often a recent one, sometimes
//   anywhere, and sometimes back to the end of the text.
// The final text holds about two characters for every five keystrokes, as
// a real article's does. Each typed character inserts after the one left of
// the cursor (the head at the start); each delete names the deleted
// character's insert as predecessor. Counters rise by one per op. The same seed gives the same
// history on every platform (a 64-bit Mersenne twister alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/history_writer.hpp"

namespace ulno_test {

struct Writing {
  history::History history;
  std::string text;  // the final text
  // Keystrokes by kind (their sum is the number of changes after the first).
  std::size_t typed = 0;
  std::size_t backspaces = 0;
  std::size_t selections = 0;
  std::size_t jumps = 0;  // cursor jumps, which make no change
};

// `keystrokes` changes after the first.
Writing real_shaped_writing(std::size_t keystrokes, std::uint64_t seed);

}  // namespace ulno_test
