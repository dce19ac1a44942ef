// Saved documents that claim more memory than a note may take, for the
// load budget's tests (src/ambrel/storage_format/storage/load_budget.hpp). Each is small
// as stored: runs and DEFLATE streams of zeros say how big it would be.
//
//   typed_change_body   one honest change: the text object at the root key
//                       "text" (op 1) and n characters typed into it (ops 2
//                       to n + 1, the letters a to z over and over), its
//                       op columns encoded directly so that millions of ops
//                       cost only their value bytes to build:
//       01 obj actor   00 01 | n 00           (root, then actor 0)
//       02 obj ctr     00 01 | n 01           (root, then op 1)
//       11 key actor   00 02 | n-1 00         (the key "text", the head)
//       13 key ctr     00 01 | 7E 00 02 | n-2 01   (delta: 0, 2, 3, ...)
//       15 key string  7F 04 "text" | 00 n
//       34 insert      01 n                   (one false, n true)
//       42 action      7F 04 | n 01           (MakeText, then Set)
//       56 value meta  7F 00 | n 16           (null, then 1-byte strings)
//       57 values      the n letters
//       70 pred count  n+1 00
//   long_change         that change as a saved document (one change chunk,
//                       or one compressed change chunk)
//   compressed_op_bomb  one compressed change chunk whose every op column
//                       is a single run declaring `ops` operations, padded
//                       with `padding` zero extra bytes (the padding lets
//                       a size-proportional budget think it large)
//   many_chunk_bomb     `chunks` copies of one compressed change chunk of an
//                       empty change with `each` zero extra bytes
//   deflated_column_bomb  the document chunk of `text` typed (as
//                       note_document.hpp types it) with one op column
//                       stored deflated: `inflated` zero bytes under `word`
//                       (an unknown word such as 0xE5, added; or the action
//                       column 0x42, whose stored bytes it replaces)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/change_chunk.hpp"

namespace ulno_test::bombs {

inline constexpr std::uint8_t kBombActor = 0x5b;

ChunkBytes typed_change_body(std::uint64_t n);
ChunkBytes long_change(std::uint64_t n, bool compressed);
ChunkBytes compressed_op_bomb(std::uint64_t ops, std::uint64_t padding = std::uint64_t{64} << 10);
ChunkBytes many_chunk_bomb(std::size_t chunks, std::uint64_t each);
ChunkBytes deflated_column_bomb(std::uint32_t word, std::uint64_t inflated,
                                const std::string& text = "a");

}  // namespace ulno_test::bombs
