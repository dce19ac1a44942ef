/*
 * Builds saved notes that are small on disk but claim far more ops or inflated bytes than they
 * hold, for the load budget's tests. Op columns are written by hand with Col, and body_with wraps
 * them in a change body under kBombActor. That body then becomes a change chunk, a compressed
 * change chunk or repeated copies of one. deflated_column_bomb instead edits the document
 * description that history::write makes for a typed note before encoding it.
 */
#include "support/load_bombs.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "support/document_chunk.hpp"
#include "support/history_writer.hpp"
#include "support/note_document.hpp"
#include "support/raw_deflate.hpp"

namespace ulno_test::bombs {

namespace {

using Columns = std::vector<std::pair<std::uint32_t, ChunkBytes>>;

// Appends LEB128 forms or raw bytes, in order.
struct Col {
  ChunkBytes b;
  // Signed LEB128 carries the run counts and deltas of the layouts in load_bombs.hpp. For example,
  // column 0x13 with n = 5 is 00 01 7E 00 02 03 01: one null (the MakeText op's map key), the
  // literal deltas 0 and 2, then three deltas of 1, giving key counters 0, 2, 3, 4, 5.
  Col& s(std::int64_t v) {
    ulno::base::append_sleb128(b, v);
    return *this;
  }
  Col& u(std::uint64_t v) {
    ulno::base::append_uleb128(b, v);
    return *this;
  }
  Col& raw(std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
};

// Run counts are written signed, so each count passes through here.
std::int64_t i64(std::uint64_t n) {
  return static_cast<std::int64_t>(n);
}

// The actor is 16 copies of one byte, so every bomb shares one author unless a caller passes
// another.
ChunkBytes body_with(Columns cols, ChunkBytes extra, std::uint8_t actor = kBombActor) {
  ChangeBody b;
  b.actor = ChunkBytes(16, actor);
  b.columns = std::move(cols);
  b.extra = std::move(extra);
  return change_body(b);
}

}  // namespace

ChunkBytes typed_change_body(std::uint64_t n) {
  // REQUIRES of the layout above: at least two typed characters.
  if (n < 2) n = 2;
  ChunkBytes letters(n);
  // The letters cycle through a to z, so i = 27 gives 'b'.
  for (std::uint64_t i = 0; i < n; ++i) letters[i] = static_cast<std::uint8_t>('a' + i % 26);
  Columns cols;
  cols.emplace_back(0x01, Col().s(0).u(1).s(i64(n)).u(0).b);
  cols.emplace_back(0x02, Col().s(0).u(1).s(i64(n)).u(1).b);
  cols.emplace_back(0x11, Col().s(0).u(2).s(i64(n - 1)).u(0).b);
  cols.emplace_back(0x13, Col().s(0).u(1).s(-2).s(0).s(2).s(i64(n - 2)).s(1).b);
  cols.emplace_back(0x15, Col().s(-1).u(4).raw("text").s(0).u(n).b);
  cols.emplace_back(0x34, Col().u(1).u(n).b);
  cols.emplace_back(0x42, Col().s(-1).u(4).s(i64(n)).u(1).b);
  cols.emplace_back(0x56, Col().s(-1).u(0).s(i64(n)).u(0x16).b);
  cols.emplace_back(0x57, std::move(letters));
  // One run of n + 1 zeros covers the MakeText op and the n characters.
  cols.emplace_back(0x70, Col().s(i64(n + 1)).u(0).b);
  return body_with(std::move(cols), {});
}

ChunkBytes long_change(std::uint64_t n, bool compressed) {
  const ChunkBytes body = typed_change_body(n);
  // Chunk type 1 is the plain change chunk the header names.
  return compressed ? compressed_change_chunk(body) : chunk(1, body);
}

ChunkBytes compressed_op_bomb(std::uint64_t ops, std::uint64_t padding) {
  // Every op: the root object, the key "k", a Set of null, no predecessors.
  Columns cols;
  // Each column is a single run of `ops` copies, so the stored size stays fixed whatever the op
  // count; this one repeats the 1-byte string "k".
  cols.emplace_back(0x15, Col().s(i64(ops)).u(1).raw("k").b);
  cols.emplace_back(0x34, Col().u(ops).b);
  cols.emplace_back(0x42, Col().s(i64(ops)).u(1).b);
  cols.emplace_back(0x56, Col().s(i64(ops)).u(0).b);
  cols.emplace_back(0x70, Col().s(i64(ops)).u(0).b);
  // The zero extra bytes deflate to almost nothing but raise the inflated body's size.
  return compressed_change_chunk(body_with(std::move(cols), ChunkBytes(padding, 0)));
}

ChunkBytes many_chunk_bomb(std::size_t chunks, std::uint64_t each) {
  // One chunk, deflated and hashed once: the copies after the first are
  // the same change again, which a load inflates before it can know.
  const ChunkBytes c = compressed_change_chunk(body_with({}, ChunkBytes(each, 0)));
  ChunkBytes out;
  // The copies are byte-identical, so the output is exactly chunks times the chunk's size.
  out.reserve(c.size() * chunks);
  for (std::size_t i = 0; i < chunks; ++i) out.insert(out.end(), c.begin(), c.end());
  return out;
}

ChunkBytes deflated_column_bomb(std::uint32_t word, std::uint64_t inflated,
                                const std::string& text) {
  doc::Document d =
      history::write(note_document::note_history(note_document::Edits{.typed = text})).document;
  ChunkBytes zeros = raw_deflate_zeros(inflated);
  if (word != 0x42) {
    // An added column's word gets 0x08 set, so 0xE5 is stored as 0xED.
    d.extra_op_columns.push_back(doc::Column{word | 0x08, std::move(zeros)});
  } else {
    // The action column keeps its word, is named in d.deflate and has its stored bytes replaced by
    // the zeros.
    d.deflate.insert(word);
    d.override_bytes[word] = std::move(zeros);
  }
  return doc::document_chunk(d);
}

}  // namespace ulno_test::bombs
