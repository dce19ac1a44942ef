// Test-only fast writer of large notes: two history shapes saved in every
// form a note's document can take, made in memory about the size of what
// it writes (the columns are encoded as the history is walked, with no
// record per op), so that notes up to the 16 MiB plaintext limit take
// seconds to make. The bytes are those the plain writers make for the same
// history (support/history_writer.hpp, support/bundle_chunk.hpp), which
// large_history() gives for checking at small sizes.
//
// Shapes, both by one actor (16 bytes of kLargeNoteActor) on a text at the
// root key "text" (support/prose.hpp gives its characters from the seed):
//   paste(n)   one change (seq 1, start op 1, time kLargeNoteStart): op 1
//              makes the text, ops 2 to n+1 insert the n characters, each
//              after the one before (the first after the head)
//   typing(n)  change 0 makes the text (op 1, time kLargeNoteStart); change
//              i (1 to n, seq i+1) types character i as op i+1 after the one
//              before, depends on change i-1 and is stamped 60 to 400 ms
//              after it, now and then a few seconds, rarely minutes (a
//              seeded clock apart from the text's)
// Forms (SavedForm), each chunk as the plain writers lay it out:
//   Document    one document chunk: the rows in list order (the op that
//               makes the text, then the characters), every change's
//               metadata, the last change's hash as the head, its index
//   Changes     one change chunk per change, in history order
//   Compressed  one compressed change chunk per change (the change body
//               as raw DEFLATE, zlib level 6, window -15)
//   Bundle      one bundle chunk of every change
// No op has predecessors, marks or expand flags, so the columns of those
// are absent (their count column holds zeros).
//
// Example: typing(1) as Changes is two change chunks; the second's body,
// the character 'g' typed after the head 286 ms after the first change, is
//   01 <the first change's hash>  10 4C..4C (the actor)  02 (seq)
//   02 (start op)  9E D2 95 FF BC 31 (time)  00 (message)  00 (others)
//   08 01 02 02 02 13 02 34 02 42 02 56 02 57 01 70 02 (column list)
//   7F 00 (object actor 0)  7F 01 (object counter 1)  7F 00 (key counter:
//   the head)  00 01 (insert)  7F 01 (action set)  7F 16 (a 1-byte
//   string)  67 ('g')  7F 00 (no predecessors)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/change_chunk.hpp"
#include "support/history_writer.hpp"

namespace ulno_test {

inline constexpr std::uint8_t kLargeNoteActor = 0x4c;
// The first change's time, in milliseconds since 1970.
inline constexpr std::int64_t kLargeNoteStart = 1'700'000'000'000;

enum class SavedForm : std::uint8_t { Document, Changes, Compressed, Bundle };
// "document", "changes", "compressed", "bundle".
std::string_view form_name(SavedForm f);

struct LargeShape {
  enum class Kind : std::uint8_t { Paste, Typing };
  Kind kind = Kind::Paste;
  std::size_t n = 0;  // characters pasted, or changes typed after the first
  std::uint64_t seed = 1;

  static LargeShape paste(std::size_t n, std::uint64_t seed = 1) { return {Kind::Paste, n, seed}; }
  static LargeShape typing(std::size_t n, std::uint64_t seed = 1) {
    return {Kind::Typing, n, seed};
  }
};

// One change setting the root key "k" to true again and again, n times,
// each set over the one before: the cheapest ops per saved byte that
// editing makes (one author, 16 bytes of 0x10).
history::History key_sets(std::size_t n);

// The note's text: n characters of prose.
std::string large_text(const LargeShape& s);

// The saved bytes of the shape in `form`. Memory: the output, the text,
// and for Document one change body (the paste's whole change, to hash it).
ChunkBytes large_note(const LargeShape& s, SavedForm form);

// The same history as a plain description (about 1 KB per op once
// written): for checking large_note against the plain writers.
history::History large_history(const LargeShape& s);

// Any history in `form`, by the plain writers: `w` is history::write(h).
// The bundle writes the history once more.
ChunkBytes plain_note(const history::History& h, const history::Written& w, SavedForm form);

}  // namespace ulno_test
