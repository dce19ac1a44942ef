// Test-only writer of CRDT document chunks, built column by column with the
// column encoders from a plain description of a document. The tool only
// reads them; the layout is documented in src/ambrel/storage_format/storage/document.hpp:
//
//   chunk := 85 6F 4A 83  checksum[4]  00  uleb(len)  body
//   body  := uleb(#actors) (uleb(#a) a)*  uleb(#heads) hash[32]*
//            change column list  op column list  change data  op data
//            [uleb(head index) per head]  trailing
//   list  := uleb(#cols) (uleb(word) uleb(len))*
//
// Operation columns, in stored order (word: content, null where absent):
//   01 object actor (root: null)   02 object counter (root: null)
//   11 element actor (head, map: null)  13 element counter (head 0, map: null)
//   15 map key                     21 op actor   23 op counter (delta)
//   34 insert                      42 action     56 value metadata  57 value bytes
//   80 successor count             81 successor actor   83 successor counter (delta)
//   94 expand                      A5 mark name
// Change columns: 01 author, 03 seq, 13 max op, 23 time (delta each but the
// author), 35 message, 40 dependency count, 43 dependencies (change
// indexes, delta), 56 extra bytes metadata, 57 extra bytes.
// A column whose values are all null (booleans: all false) is left out, as
// the encoders leave it empty. The checksum is the first 4 bytes of the
// chunk hash. The writer checks nothing: malformed documents are described
// with the options below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/types.hpp"
#include "support/change_chunk.hpp"

namespace ulno_test::doc {

using Action = ambrel::op_set2::types::Action;
using Scalar = ambrel::op_set2::types::ScalarValue;

// An operation id as written: a counter and an index into the actor table.
struct Id {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
};

// The key of an operation: a map key, an element id, or the head.
struct Key {
  struct Head {};
  std::variant<std::string, Id, Head> v = Head{};

  static Key map(std::string k) { return Key{std::move(k)}; }
  static Key elem(Id id) { return Key{id}; }
  static Key head() { return Key{Head{}}; }
};

// One operation row.
struct Op {
  Id id{};
  std::optional<Id> obj{};  // none: the root object
  Key key{};
  bool insert = false;
  Action action = Action::Set;
  Scalar value{};
  std::vector<Id> succ{};
  std::optional<std::string> mark_name{};
  bool expand = false;
};

// One change's metadata, as the change columns store it.
struct ChangeMeta {
  std::uint32_t actor = 0;
  std::int64_t seq = 1;
  std::int64_t max_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message{};
  std::vector<std::int64_t> deps{};  // indexes of earlier changes
  ChunkBytes extra{};
};

// A column as stored: its word and its bytes.
struct Column {
  std::uint32_t word = 0;
  ChunkBytes bytes{};
  friend bool operator==(const Column&, const Column&) = default;
};

struct Document {
  std::vector<ChunkBytes> actors{};
  std::vector<std::array<std::uint8_t, 32>> heads{};
  // Written after the operation data when present (any number of them).
  std::optional<std::vector<std::uint64_t>> head_indexes{};

  std::vector<ChangeMeta> changes{};
  std::vector<Op> ops{};

  // Whole column lists written as given (order, words and bytes), instead of
  // those encoded from `changes` or `ops`; the options below then do not
  // apply to that list.
  std::optional<std::vector<Column>> raw_change_columns{};
  std::optional<std::vector<Column>> raw_op_columns{};

  // Options on the encoded operation columns, by word (without the deflate
  // flag): columns left out; columns stored deflated (word | 0x08, raw
  // DEFLATE bytes); columns whose stored bytes are replaced (added when the
  // encoding left them out, stored as given even when deflated); and further
  // columns, sorted in by word.
  std::set<std::uint32_t> leave_out{};
  std::set<std::uint32_t> deflate{};
  std::map<std::uint32_t, ChunkBytes> override_bytes{};
  std::vector<Column> extra_op_columns{};
  // Encoded change columns to store deflated, by word as above.
  std::set<std::uint32_t> deflate_changes{};

  // Bytes after the head indexes (not part of the document).
  ChunkBytes trailing{};
};

// A string value.
Scalar str(std::string s);

// The raw bytes and the metadata word of a value, as the value columns
// store them.
ChunkBytes value_bytes(const Scalar& v);
std::uint64_t value_meta(const Scalar& v);

// The encoded columns, in stored order, all-null columns left out.
std::vector<Column> op_columns(const std::vector<Op>& ops);
std::vector<Column> change_columns(const std::vector<ChangeMeta>& changes);

// The body of a document chunk, and the whole chunk (type 0, checksum from
// its hash).
ChunkBytes document_body(const Document& d);
ChunkBytes document_chunk(const Document& d);

}  // namespace ulno_test::doc
