// Test-only fast writer of large notes: two history shapes saved in every
// form a note's document can take, made in memory about the size of what
// it writes (the columns are encoded as the history is walked, with no
// record per op), so that notes up to the 16 MiB plaintext limit take
// seconds to make. The bytes are those the plain writers make for the same
// history (support/history_writer.hpp, support/bundle_chunk.hpp), which
// large_history() gives for checking at small sizes.
//
// Shapes, all by one actor (16 bytes of kLargeNoteActor) on a text at the
// root key "text" (support/prose.hpp gives its characters from the seed):
//   paste(n)   one change (seq 1, start op 1, time kLargeNoteStart): op 1
//              makes the text, ops 2 to n+1 insert the n characters, each
//              after the one before (the first after the head)
//   typing(n)  change 0 makes the text (op 1, time kLargeNoteStart); change
//              i (1 to n, seq i+1) types character i as op i+1 after the one
//              before, depends on change i-1 and is stamped 60 to 400 ms
//              after it, now and then a few seconds, rarely minutes (a
//              seeded clock apart from the text's)
//   paste_then_delete(n, kept)
//              change 0 is paste(n); change 1 (seq 2, start op n+2, depends
//              on change 0, kLargeNoteDeleteGap ms later) deletes every
//              character but the last `kept` (0 by default): op n+2+i
//              deletes the character of op i+2, keyed by that element with
//              that op as its one predecessor. The note's text is the kept
//              characters (large_note_text).
// Forms (SavedForm), each chunk as the plain writers lay it out:
//   Document    one document chunk: the rows in list order (the op that
//               makes the text, then the characters), every change's
//               metadata, the last change's hash as the head, its index
//   Changes     one change chunk per change, in history order
//   Compressed  one compressed change chunk per change (the change body
//               as raw DEFLATE, zlib level 6, window -15)
//   Bundle      one bundle chunk of every change
// No op has marks or expand flags, so those columns are absent. Only the
// deletes have predecessors: elsewhere the predecessor (document:
// successor) count column holds zeros and its actor and counter columns
// are absent. A delete is a row of a change chunk or a bundle (action
// Delete, value null, predecessor count 1, actor 0, counter the deleted
// op's); in the document it is no row but the one successor of the row it
// deletes (successor count 1, actor 0, counter the delete's id), and it
// counts in its change's last op. A change without ops (the second of
// paste_then_delete(0)) has no op columns.
//
// Example: typing(1) as Changes is two change chunks; the second's body,
// the character 'g' typed after the head 286 ms after the first change, is
//   01 <the first change's hash>  10 4C..4C (the actor)  02 (seq)
//   02 (start op)  9E D2 95 FF BC 31 (time)  00 (message)  00 (others)
//   08 01 02 02 02 13 02 34 02 42 02 56 02 57 01 70 02 (column list)
//   7F 00 (object actor 0)  7F 01 (object counter 1)  7F 00 (key counter:
//   the head)  00 01 (insert)  7F 01 (action set)  7F 16 (a 1-byte
//   string)  67 ('g')  7F 00 (no predecessors)
//
// Example: paste_then_delete(2), "ga" pasted by ops 2 and 3, then deleted.
// As Changes, the second chunk's body after its dependency and author is
//   02 (seq)  04 (start op)  D0 DF 95 FF BC 31 (time)  00 00
//   0A 01 02 02 02 11 02 13 03 34 01 42 02 56 02 70 02 71 02 73 03 (columns)
//   02 00 (object actor 0)  02 01 (object counter 1)  02 00 (key actor 0)
//   7E 02 01 (key counters 2, 3)  02 (no inserts)  02 03 (deletes)  02 00
//   (null values)  02 01 (one predecessor each)  02 00 (its actor 0)
//   7E 02 01 (its counters 2, 3)
// As a Document the rows are those of paste(2) (ops 1, 2, 3) and end in
//   80 01 04, 81 01 02, 83 01 03 (listed)  7F 00 02 01 (successor counts
//   0, 1, 1)  02 00 (actor 0)  7E 04 01 (successor counters 4, 5)
// the change columns give the second change max op 5 (13: 7E 03 02) and
// dependency 0 (40: 7E 00 01, 43: 7F 00), and the head is the second
// change's hash (head index 01). As a Bundle ops 4 and 5 follow the paste
// as in the change chunk, with their ids; the predecessor count column is
// 03 00 02 01.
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
// paste_then_delete: the deleting change's time after the paste's, in ms.
inline constexpr std::int64_t kLargeNoteDeleteGap = 2'000;

enum class SavedForm : std::uint8_t { Document, Changes, Compressed, Bundle };
// "document", "changes", "compressed", "bundle".
std::string_view form_name(SavedForm f);

struct LargeShape {
  enum class Kind : std::uint8_t { Paste, Typing, PasteThenDelete };
  Kind kind = Kind::Paste;
  std::size_t n = 0;  // characters pasted, or changes typed after the first
  std::uint64_t seed = 1;
  std::size_t kept = 0;  // PasteThenDelete: the last characters left; at most n

  static LargeShape paste(std::size_t n, std::uint64_t seed = 1) { return {Kind::Paste, n, seed}; }
  static LargeShape typing(std::size_t n, std::uint64_t seed = 1) {
    return {Kind::Typing, n, seed};
  }
  static LargeShape paste_then_delete(std::size_t n, std::uint64_t seed = 1, std::size_t kept = 0) {
    return {Kind::PasteThenDelete, n, seed, kept};
  }
};

// One change setting the root key "k" to true again and again, n times,
// each set over the one before: the cheapest ops per saved byte that
// editing makes (one author, 16 bytes of 0x10).
history::History key_sets(std::size_t n);

// The characters pasted or typed: n characters of prose.
std::string large_text(const LargeShape& s);
// The text the note holds at its heads: large_text, less the characters
// the shape deletes.
std::string large_note_text(const LargeShape& s);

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
