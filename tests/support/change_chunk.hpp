// Test-only writer of CRDT change chunks, plain or compressed. The tool only
// reads them; the layout is documented in src/ambrel/storage_format/storage/change.hpp:
//
//   chunk := 85 6F 4A 83  checksum[4]  type  uleb(len)  body
//   body  := uleb(#deps) hash[32]*  uleb(#actor) actor  uleb(seq)
//            uleb(start_op)  sleb(time)  uleb(#msg) msg  uleb(#others)
//            (uleb(#a) a)*  uleb(#cols) (uleb(spec) uleb(len))*  data  extra
//
// The checksum is the first 4 bytes of SHA-256(type, uleb(len), body),
// computed with libsodium directly; compression is zlib's raw deflate
// (support/raw_deflate.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ulno_test {

using ChunkBytes = std::vector<std::uint8_t>;

// Byte order of two actor ids. Spelled out because GCC 12 at -O3 reports the
// vector's own `<` as a memcmp past any object size (-Wstringop-overread).
inline bool bytes_less(const ChunkBytes& a, const ChunkBytes& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

struct ChangeBody {
  std::vector<std::array<std::uint8_t, 32>> deps;
  ChunkBytes actor = ChunkBytes(16, 0xaa);
  std::uint64_t seq = 1;
  std::uint64_t start_op = 1;
  std::int64_t time = 0;
  std::string message;
  std::vector<ChunkBytes> other_actors;
  // (column word, column bytes), in stored order.
  std::vector<std::pair<std::uint32_t, ChunkBytes>> columns;
  ChunkBytes extra;
};

ChunkBytes change_body(const ChangeBody& b);

// What the chunk hash covers: the type byte, uleb(body length), the body.
ChunkBytes hashed_bytes(std::uint8_t type, const ChunkBytes& body);
std::array<std::uint8_t, 32> sha256_of(const ChunkBytes& bytes);

// A whole chunk; the checksum defaults to the one the body's hash gives.
ChunkBytes chunk(std::uint8_t type, const ChunkBytes& body,
                 std::optional<std::array<std::uint8_t, 4>> checksum = std::nullopt);

// A type-1 change chunk of `b`.
ChunkBytes change_chunk(const ChangeBody& b);

// A type-2 chunk holding the raw deflate of `body`, stored with the
// checksum of the change chunk that `body` makes.
ChunkBytes compressed_change_chunk(const ChunkBytes& body);

// The body of a whole chunk: what follows its magic, checksum, type and
// length. REQUIRES: `chunk` is one whole chunk.
ChunkBytes body_of(const ChunkBytes& chunk);

}  // namespace ulno_test
