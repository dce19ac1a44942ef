// Writing one change chunk from its fields and its encoded operation
// columns: the body laid out field by field, hashed, the chunk header put
// in front. Every writer of change chunks (the change collector, the bundle
// split through it, and the local commit) ends here, so one change always
// gets the same bytes and hash.
//
// Change chunk as written (storage/change.hpp has the layout):
//   header  85 6F 4A 83, the first 4 bytes of the hash, 01, uleb(body length)
//   body    uleb(#deps) hash*  uleb(#author) author  uleb(seq)  uleb(start op)
//           sleb(time)  uleb(#message) message  uleb(#others) (uleb(#id) id)*
//           uleb(#columns) (uleb(word) uleb(length))*  column data  extra bytes
// No message and an empty message are both written as one 00 byte. Example,
// a change without ops or dependencies by author AA, seq 1, start op 1,
// time 0, no message, no extra bytes:
//   body  00  01 AA  01  01  00  00  00  00
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/changes/op_set2/change/actor_mapper.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/change/change_op_columns.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change {

// The buffers of a run of changes, reused from one to the next.
struct ChunkBuffers {
  std::vector<std::uint8_t> data;  // the column data of the change being written
  std::vector<std::uint8_t> head;  // its header and fields before the column data
  // The written chunks, back to back in shared blocks of at least
  // `block_min` bytes: one allocation per block instead of one per change.
  // A block lives while a change in it does. 0: each chunk in a block of
  // its own exact size.
  std::size_t block_min = std::size_t{1} << 16;
  std::shared_ptr<std::uint8_t[]> block;
  std::size_t block_used = 0;
  std::size_t block_size = 0;
  // Whether each draft holds a reference to its block (d.w's owner). A
  // writer whose drafts are only hashed clears it: its drafts then own
  // nothing, and a block it gives up is kept in `retired` with the `epoch`
  // of its giving up, until the writer knows every draft in it is done
  // with (release). The references are counted atomically, and drafts
  // made on one thread and dropped on another move their blocks' counts
  // between processors at every change.
  bool drafts_own = true;
  std::size_t epoch = 0;
  std::vector<std::pair<std::size_t, std::shared_ptr<std::uint8_t[]>>> retired;

  // Room for `n` bytes in the current block, or a fresh one.
  std::span<std::uint8_t> take(std::size_t n);
  // Frees the blocks given up before epoch `e`.
  void release(std::size_t e);
};

// What a change chunk holds besides its dependencies and column data.
struct ChunkFields {
  // The document's actor table, numbered for this change by `mapper`
  // (the author and the other actors in order).
  const ActorMapper& mapper;
  std::size_t author = 0;  // the author's table index
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t timestamp = 0;
  std::string_view message;             // empty: none
  std::span<const std::uint8_t> extra;  // written raw at the end
  // The ranges of the columns in `buf.data`, and the number of ops.
  const storage::change::change_op_columns::ChangeOpsColumns& cols;
  std::uint64_t op_count = 0;
};

// A change chunk written in its block but for its dependency hashes and
// checksum (both left zero), and the change's fields but those two: what
// needs no other change, so that several writers, each with its own
// buffers, may draft at once while the hashes of the changes before are
// still being made.
struct ChunkDraft {
  storage::change::Change::Written w;
  std::span<std::uint8_t> chunk;  // w.chunk, writable
  std::size_t deps_at = 0;        // the first dependency hash, from the chunk's first byte
  std::size_t dep_count = 0;
};

// The draft of `f` with `dep_count` dependencies and the column data
// buf.data, into `d` (its buffers reused); its bytes sit in buf's current
// block. REQUIRES: f.author < the table's length; the mapping numbers the
// author; start_op >= 1; buf.data holds the columns f.cols describes.
void draft_chunk(const ChunkFields& f, std::size_t dep_count, ChunkBuffers& buf, ChunkDraft& d);
// Only the draft's bytes, with what hashing them needs: d.chunk, deps_at,
// dep_count, and of d.w the chunk, its owner (none unless buf.drafts_own),
// the header and the two ranges. REQUIRES: those of draft_chunk.
void draft_bytes(const ChunkFields& f, std::size_t dep_count, ChunkBuffers& buf, ChunkDraft& d);

// The draft finished: `deps` written in, the chunk hashed and its checksum
// set, as a verified change owning its bytes.
// REQUIRES: deps.size() == d.dep_count.
storage::change::Change seal_chunk(ChunkDraft&& d, storage::change::Deps deps);
// Only the hash of the draft with its dependencies written in, dependency
// i being hashes[deps[i]]: for a reader that needs the hashes of the
// changes and not the changes (the checksum is not written).
// REQUIRES: deps.size() == d.dep_count.
ambrel::types::ChangeHash seal_hash(ChunkDraft& d, std::span<const std::size_t> deps,
                                    std::span<const ambrel::types::ChangeHash> hashes);

// The change chunk of `f` with `deps`: drafted and sealed in one go.
// REQUIRES: those of draft_chunk.
storage::change::Change write_chunk(const ChunkFields& f, storage::change::Deps deps,
                                    ChunkBuffers& buf);

}  // namespace ambrel::op_set2::change
