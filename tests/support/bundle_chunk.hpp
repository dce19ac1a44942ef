// Test-only writer of CRDT bundle chunks: several changes in one chunk,
// their metadata in change columns and all their operations in operation
// columns, built with the column encoders. The tool only reads them; the
// layout is documented in src/ambrel/storage_format/storage/bundle/storage.hpp:
//
//   chunk := 85 6F 4A 83  checksum[4]  03  uleb(len)  body
//   body  := uleb(#deps) hash[32]*  uleb(#actors) (uleb(#a) a)*
//            change column list  change data  op column list  op data
//            trailing
//   list  := uleb(#cols) (uleb(word) uleb(len))*
//
// Change columns, one row per change (word: content):
//   01 author  03 seq  13 start op  23 max op (start op + op count - 1)
//   33 time (each delta but the author)  45 message (null: none)
//   50 dependency count  53 dependencies (delta, every change's list in
//   turn: an earlier change's position, or the bundle's change count plus
//   an outside dependency's position)  60 extra-bytes length  67 extra bytes
// Operation columns, one row per operation, changes in order, deletes
// included: 01 object actor  03 object counter (delta)  11 key actor
//   13 key counter  15 key string  21 op actor  23 op counter (delta)
//   34 insert  42 action  56 value metadata  57 values  70 pred count
//   71 pred actor  73 pred counter (delta)  94 expand  A5 mark name
// A column whose values are all null (booleans other than insert: all
// false) is left out. The writer checks nothing: tests make malformed
// bundles by editing the description's column lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/document_chunk.hpp"
#include "support/history_writer.hpp"

namespace ulno_test::bundle {

using doc::Column;
using Hash = std::array<std::uint8_t, 32>;

// A bundle as stored.
struct Bundle {
  std::vector<Hash> deps{};
  std::vector<ChunkBytes> actors{};
  std::vector<Column> change_columns{};
  std::vector<Column> op_columns{};
  ChunkBytes trailing{};  // inside the body, after the operation data
};

ChunkBytes bundle_body(const Bundle& b);
// A type-3 chunk of `b`, its checksum from its hash.
ChunkBytes bundle_chunk(const Bundle& b);

// Changes [first, last) of `h` as one bundle, over h's actors sorted (as
// history::write sorts them). A dependency on a change before `first` is an
// outside dependency: the hash of that change's chunk as history::write
// makes it, listed in the order of first use.
Bundle bundle_of(const history::History& h, std::size_t first = 0,
                 std::size_t last = std::numeric_limits<std::size_t>::max());

// The value of one column of `b` (by word), empty when it is absent.
ChunkBytes column(const std::vector<Column>& cols, std::uint32_t word);

}  // namespace ulno_test::bundle
