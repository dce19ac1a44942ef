// Saved notes of hostile shapes: each is one protocol 0.2 saved document of
// a single chunk whose few bytes describe millions of operations, objects,
// marks or changes, for the load's bounds on memory and time (tests, and
// bench/hostile_notes_bench.cpp through the built tool). Every column is
// written from its runs through the column encoders' own states, so a note
// of any n is made in microseconds and in memory about its own size (plus
// the padding, which the writer holds once before it deflates it).
//
// Every shape has one author, 16 bytes of kHostileActor (actor index 0),
// time 0, no message, and its first op makes the note's text at the root
// key "text" (marks then type "a" into it), so that the tool exports a
// note that it loads whole. `padding` zero bytes are the extra bytes of the
// first change: stored deflated in a document or a compressed change chunk,
// as they are in a bundle. They make a chunk's saved bytes large without
// adding work (builds that bounded a chunk's claims by its saved size load
// a padded note as they load any). Runs are written "count x value", ∅ for null; a delta
// column is given by its differences (d), a boolean one by its items.
//
//   key_sets(n, padding, wrong_head)   one document chunk of one change (seq
//       1, ops 1..n+1): op 1 makes the text, ops 2..n+1 set the root key "k"
//       to true, each over the one before (op i+1 has predecessor op i).
//       Rows by key, "k" then "text":
//         15 key    n x "k", "text"       21 id actor (n+1) x 0
//         23 id ctr d2, (n-1) x d1, d-n   42 action n x Set, MakeText
//         56 meta   n x 02 (true), 00     80 succ count (n-1) x 1, 2 x 0
//         81 succ actor (n-1) x 0         83 succ ctr d3, (n-2) x d1
//       Change columns: 01 author 0, 03 seq 1, 13 max op n+1, 23 time 0,
//       40 deps 0, 56 extra meta (padding << 4 | 7), 5F the padding deflated
//       (left out when 0). The head is the hash of the change chunk the
//       change rebuilds into (op columns 15 34 42 56 70 71 73, the padding
//       as its extra bytes), with its first byte flipped when `wrong_head`;
//       head index 0.
//   make_maps(n, form, padding)   one change (seq 1, ops 1..n+2): op 2 makes
//       a list at the root key "l", ops 3..n+2 each insert a new map into it,
//       op 3 after the head and every later one after the one before.
//         01 obj actor 2 x ∅, n x 0
//         02 obj ctr 2 x ∅, n x 2 (bundle: 03 2 x ∅, d2, (n-1) x d0)
//         11 key actor 3 x ∅, (n-1) x 0   13 key ctr 2 x ∅, d0, d3, (n-2) x d1
//         15 key "text", "l", n x ∅       34 insert 2 x false, n x true
//         42 action MakeText, MakeList, n x MakeMap
//         56 meta (n+2) x 00              70 pred count (n+2) x 0
//       (bundle: also 21 id actor (n+2) x 0, 23 id ctr (n+2) x d1), as a
//       compressed change chunk or as a bundle chunk.
//   nested_maps(n, padding)   a bundle of one change (ops 1..n+1): op 2 makes
//       a map at the root key "m", op k+1 a map at key "m" of the map op k
//       made (k = 2..n).
//         01 2 x ∅, (n-1) x 0   03 obj ctr 2 x ∅, d2, (n-2) x d1
//         15 "text", n x "m"    21 (n+1) x 0   23 (n+1) x d1   34 (n+1) x false
//         42 MakeText, n x MakeMap   56 (n+1) x 00   70 (n+1) x 0
//   marks(n, name_bytes, padding)   a compressed change chunk of one change
//       (ops 1..n+2): op 2 inserts "a" after the text's head, ops 3..n+2 are
//       mark begins (value true) inserted after "a", all named
//       mark_name(name_bytes); no mark ends.
//         01 ∅, (n+1) x 0   02 ∅, (n+1) x 1   11 2 x ∅, n x 0   13 ∅, d0, d2, (n-1) x d0
//         15 "text", (n+1) x ∅   34 false, (n+1) x true   42 MakeText, Set, n x Mark
//         56 00, 16, n x 02   57 "a"   70 (n+2) x 0   A5 2 x ∅, n x name
//   waiting_bundle(n, padding)   a bundle of changes 2..n+1 of the author
//       (seq i, op i), each depending on the change before: the first on
//       the author's change 1 (op 1 makes the text), which no chunk holds,
//       so that the bundle's one outside dependency is its hash. Each sets
//       the root key "k" to true, from the second over the op before.
//         change columns: 01 n x 0  03 seq d2, (n-1) x d1  13 start op (same)
//         23 max op (same)  33 time n x d0  50 deps n x 1  53 deps dn, d-n,
//         (n-2) x d1 (indexes n (the outside hash), 0, 1, ..)  60 extra
//         length padding, (n-1) x 0  67 the padding
//         op columns: 15 n x "k"  21 n x 0  23 d2, (n-1) x d1  34 n x false
//         42 n x Set  56 n x 02  70 0, (n-1) x 1  71 (n-1) x 0  73 d2, (n-2) x d1
//   independent_bundle(n, padding)   a bundle of changes 1..n+1 of the
//       author (seq i, op i) without dependencies: change 1 makes the text,
//       each later one sets the root key "k" to true over nothing, so that
//       every change is a head and "k" holds n conflicting values.
//         change columns as waiting_bundle's for n+1 changes, but 03/13/23
//         (n+1) x d1, 50 (n+1) x 0, no 53; op columns 15 "text", n x "k"
//         21 (n+1) x 0  23 (n+1) x d1  34 (n+1) x false  42 MakeText, n x Set
//         56 00, n x 02  70 (n+1) x 0
//
// Example: key_sets(3, 0) is this document chunk body (after the header):
//   01 10 68..68                       one actor
//   01 <32-byte head hash>             one head
//   06 01 02 03 02 13 02 23 02 40 02 56 02   change column list
//   08 15 09 21 02 23 06 42 04 56 04 80 01 04 81 01 02 83 01 03   op column list
//   7F 00  7F 01  7F 04  7F 00  7F 00  7F 07   author, seq, max op 4, time,
//                                              deps, extra meta (no bytes)
//   03 01 6B 7F 04 74 65 78 74                 key: 3 x "k", "text"
//   04 00  7F 02 02 01 7F 7D                   id actor, id ctr 2 3 4 1
//   03 01 7F 04  03 02 7F 00                   action, meta
//   02 01 02 00  02 00  7E 03 01               succ count, actor, ctr 3 4
//   00                                         head index 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/change_chunk.hpp"

namespace ulno_test::hostile {

inline constexpr std::uint8_t kHostileActor = 0x68;

// REQUIRES for every shape: n >= 1.
ChunkBytes key_sets(std::uint64_t n, std::uint64_t padding = 0, bool wrong_head = false);

enum class Form : std::uint8_t { Compressed, Bundle };
ChunkBytes make_maps(std::uint64_t n, Form form, std::uint64_t padding = 0);

ChunkBytes nested_maps(std::uint64_t n, std::uint64_t padding = 0);

// The mark name: `bytes` lowercase letters from a fixed pseudo-random
// sequence (so that a long name does not deflate to nothing).
std::string mark_name(std::size_t bytes);
ChunkBytes marks(std::uint64_t n, std::size_t name_bytes, std::uint64_t padding = 0);

ChunkBytes waiting_bundle(std::uint64_t n, std::uint64_t padding = 0);
ChunkBytes independent_bundle(std::uint64_t n, std::uint64_t padding = 0);

// key_sets_then_maps(sets, maps, chunks)   key_sets(sets) as the note's
//     document chunk, then `chunks` change chunks of the author, each
//     depending on the one before (the first on the document's change):
//     change i (seq i + 2, from op s) makes a list at the root key "l<i>"
//     (op s) and inserts maps/chunks new maps into it (the first `maps %
//     chunks` changes one more), the first after the list's head and each
//     later one after the one before.
//       01 obj actor ∅, m x 0      02 obj ctr ∅, m x s
//       11 key actor 2 x ∅, (m-1) x 0   13 key ctr ∅, d0, d(s+1), (m-2) x d1
//       15 key "l<i>", m x ∅       34 insert false, m x true
//       42 action MakeList, m x MakeMap   56 meta (m+1) x 00   70 (m+1) x 0
//     The document's rebuild takes and frees hundreds of megabytes before
//     the changes take theirs.
ChunkBytes key_sets_then_maps(std::uint64_t sets, std::uint64_t maps, std::uint64_t chunks);

// key_sets_then_padding(sets, padding)   key_sets(sets) as the note's
//     document chunk, then a change chunk of the author with no ops (seq
//     2, from op sets + 2, depending on the document's change) whose extra
//     bytes are `padding` zeros, stored as they are: a note whose saved
//     bytes, held by the export while it loads, are as many as its load's
//     work is large.
ChunkBytes key_sets_then_padding(std::uint64_t sets, std::uint64_t padding);

// An attachments catalog of `entries` entries (the canonical JSON of
// vault.attachments), each with a filename of `name_bytes` letters, so
// that the export holds it whole in memory once an embed is rewritten.
// Entry i has the id numbered_attachment_id(i + 1) (so the first is the
// id an embed of numbered_attachment_id(1) names), content type
// "image/png" and size 1.
std::string large_catalog(std::size_t entries, std::size_t name_bytes);

// ---- long texts ---------------------------------------------------------------
//
// Notes whose load is small but whose text is long, for what the export does
// with a text after its load: its copies, its title, its folder, its
// embeds, its file.
//
//   text_elements(shape)   one document chunk of one change (seq 1, ops
//       1..m+1): op 1 makes the text, then m elements, each inserted after
//       the one before (the first after the head): shape.prefix as one
//       string (left out when empty), shape.n elements of shape.piece (a
//       string; a null value when none, which a reader reads as U+FFFC),
//       shape.suffix as one string (left out when empty). Rows in list
//       order, the text's first:
//         01 ∅, m x 0   02 ∅, m x 1   11 2 x ∅, (m-1) x 0   13 ∅, d0, d2, (m-2) x d1
//         15 "text", m x ∅   21 (m+1) x 0   23 (m+1) x d1   34 false, m x true
//         42 MakeText, m x Set   56 00, [prefix], n x piece, [suffix]
//         57 the strings' bytes, back to back (deflated)   80 (m+1) x 0
//       Change columns as key_sets'; the head the hash of the change chunk
//       it rebuilds into (op columns 01 02 11 13 15 34 42 56 57 70).
//       Example: {"---\ntitle: ", 10^8, none, "\n---\n"} is a note of a
//       couple of hundred bytes whose title is 10^8 U+FFFC (300 MB).
struct TextShape {
  std::string prefix{};
  std::uint64_t n = 0;
  std::optional<std::string> piece{};
  std::string suffix{};
};
// REQUIRES: the shape has at least one element.
ChunkBytes text_elements(const TextShape& shape);
// The text such a note reads as.
std::string text_of(const TextShape& shape);

}  // namespace ulno_test::hostile
