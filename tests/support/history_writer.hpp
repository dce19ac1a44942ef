// Test-only writer of a whole history: a plain description of changes and
// their operations, written both as one document chunk (through the row
// writer of support/document_chunk.hpp) and as one change chunk per change
// (support/change_chunk.hpp). The tool only reads both forms. The writer
// checks nothing: a malformed history is written as described.
//
// The document form:
// - actors sorted bytewise (every actor index in the description is
//   renumbered to match);
// - one row per operation except deletes, rows ordered by object (the root
//   first, then by object counter and actor index); within a map object by
//   key (bytewise), within a sequence object in list order (below); within
//   a key or element by op id (counter, then actor index), the element's
//   insert first;
// - each row's successors: the ids of the ops that name it as predecessor,
//   ascending; a delete op exists only as such successor entries;
// - change columns: per change its author, seq, last op (start op + op
//   count - 1), time, message, dependency count and indexes, and extra
//   bytes (metadata word length << 4 | 7);
// - heads: the hashes of the change chunks that no change depends on,
//   ascending, with their change indexes after the operation data.
// List order: each element is followed by the elements inserted after it,
// the greatest id first, each with its own followers before the next
// (depth first); the head's followers come first of all.
//
// The change form, per change (the layout of src/ambrel/storage_format/storage/change.hpp):
// its dependencies' hashes in the listed order; the author; seq; start op;
// time; the message (none as length 0); the other actors that its ops
// name (objects other than the root, elements other than the head,
// predecessors), the author excepted, in ascending actor order, numbered
// from 1 after the author's 0; then the op columns:
//   01 object actor  02 object counter  11 key actor  13 key counter (delta)
//   15 key string  34 insert  42 action  56 value metadata  57 values
//   70 pred count  71 pred actor  73 pred counter (delta)  94 expand
//   A5 mark name
// A column whose values are all null (expand: all false) is left out; the
// insert column is written whenever the change has ops; a change without
// ops has no columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/change_chunk.hpp"
#include "support/document_chunk.hpp"

namespace ulno_test::history {

using doc::Action;
using doc::Id;
using doc::Key;
using doc::Scalar;
using Hash = std::array<std::uint8_t, 32>;

// One operation; its id is (its change's start op + its position in the
// change, the change's author). Ids name actors by their index in
// History::actors.
struct Op {
  std::optional<Id> obj{};  // none: the root object
  Key key{};
  bool insert = false;
  Action action = Action::Set;
  Scalar value{};
  std::vector<Id> pred{};
  std::optional<std::string> mark_name{};
  bool expand = false;
};

struct Change {
  std::uint32_t actor = 0;  // index into History::actors
  std::uint64_t seq = 1;
  std::uint64_t start_op = 1;
  std::int64_t time = 0;
  std::optional<std::string> message{};
  std::vector<std::size_t> deps{};  // indexes of earlier changes
  ChunkBytes extra{};
  std::vector<Op> ops{};
};

struct History {
  std::vector<ChunkBytes> actors{};  // in any order
  std::vector<Change> changes{};     // every change after its dependencies
};

struct Written {
  std::vector<ChunkBytes> change_chunks;  // one per change, in history order
  std::vector<Hash> hashes;               // of each change chunk
  std::vector<Hash> heads;                // ascending
  // The document as rows and change metadata, heads and head indexes
  // filled in; doc::document_chunk writes it (tests may set its options).
  doc::Document document;
};

Written write(const History& h);

// The id of operation `i` of change `c`.
Id op_id(const Change& c, std::size_t i);

// The same history with its actors sorted bytewise and every actor index
// renumbered to match (as every form is written).
History sorted_actors(const History& h);

}  // namespace ulno_test::history
