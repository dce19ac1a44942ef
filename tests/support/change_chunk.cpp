// Change chunk writer for tests.
#include "support/change_chunk.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "support/raw_deflate.hpp"

namespace ulno_test {

using ulno::base::append_sleb128;
using ulno::base::append_uleb128;

namespace {

// Writes a length-prefixed byte string, the uleb128 of n and then the n bytes; the actor id, the
// message and each other actor are stored this way.
void append_sized(ChunkBytes& out, const std::uint8_t* p, std::size_t n) {
  append_uleb128(out, n);
  out.insert(out.end(), p, p + n);
}

}  // namespace

// Fields go out in the layout's order. The column list gives every (word, length) pair before any
// column data, and the data then follows in that same order, so each column's offset is the sum of
// the lengths listed before it.
ChunkBytes change_body(const ChangeBody& b) {
  ChunkBytes out;
  append_uleb128(out, b.deps.size());
  for (const auto& d : b.deps) out.insert(out.end(), d.begin(), d.end());
  append_sized(out, b.actor.data(), b.actor.size());
  append_uleb128(out, b.seq);
  append_uleb128(out, b.start_op);
  append_sleb128(out, b.time);
  append_sized(out, reinterpret_cast<const std::uint8_t*>(b.message.data()), b.message.size());
  append_uleb128(out, b.other_actors.size());
  for (const auto& a : b.other_actors) append_sized(out, a.data(), a.size());
  append_uleb128(out, b.columns.size());
  for (const auto& [spec, data] : b.columns) {
    append_uleb128(out, spec);
    append_uleb128(out, data.size());
  }
  for (const auto& c : b.columns) out.insert(out.end(), c.second.begin(), c.second.end());
  out.insert(out.end(), b.extra.begin(), b.extra.end());
  return out;
}

// The reserve covers one type byte plus at most 10 bytes for the uleb128 of a 64-bit length.
ChunkBytes hashed_bytes(std::uint8_t type, const ChunkBytes& body) {
  ChunkBytes out;
  out.reserve(body.size() + 11);
  out.push_back(type);
  append_uleb128(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::array<std::uint8_t, 32> sha256_of(const ChunkBytes& bytes) {
  std::array<std::uint8_t, 32> h;
  crypto_hash_sha256(h.data(), bytes.data(), bytes.size());
  return h;
}

// Without a given checksum it is the first 4 bytes of SHA-256 over the type, the uleb length and
// the body; a given checksum is stored as is, which lets tests write a wrong one.
ChunkBytes chunk(std::uint8_t type, const ChunkBytes& body,
                 std::optional<std::array<std::uint8_t, 4>> checksum) {
  if (!checksum) {
    const auto h = sha256_of(hashed_bytes(type, body));
    checksum = std::array<std::uint8_t, 4>{h[0], h[1], h[2], h[3]};
  }
  const ChunkBytes rest = hashed_bytes(type, body);
  ChunkBytes out(8 + rest.size());
  const std::uint8_t magic[4] = {0x85, 0x6f, 0x4a, 0x83};
  std::copy(magic, magic + 4, out.begin());
  std::copy(checksum->begin(), checksum->end(), out.begin() + 4);
  std::copy(rest.begin(), rest.end(), out.begin() + 8);
  return out;
}

ChunkBytes change_chunk(const ChangeBody& b) {
  return chunk(1, change_body(b));
}

// Starts at offset 9, the first length byte, and steps while the continuation bit 0x80 is set, so
// the body begins after the last length byte. For example, length 300 is stored as AC 02 and the
// body starts at 11. If the chunk ends inside the length, at() throws std::out_of_range.
ChunkBytes body_of(const ChunkBytes& chunk) {
  std::size_t at = 9;  // magic, checksum, type
  while (chunk.at(at) & 0x80) ++at;
  return ChunkBytes(chunk.begin() + static_cast<std::ptrdiff_t>(at) + 1, chunk.end());
}

// The stored body is the deflated bytes, but the checksum is taken over type 1 and the
// uncompressed body, so it equals the one change_chunk gives for the same body.
ChunkBytes compressed_change_chunk(const ChunkBytes& body) {
  const auto h = sha256_of(hashed_bytes(1, body));
  return chunk(2, raw_deflate(body), std::array<std::uint8_t, 4>{h[0], h[1], h[2], h[3]});
}

}  // namespace ulno_test
