// The chunk container of saved CRDT documents: header, checksum and hash.
//
// A saved document is a sequence of chunks, each:
//   magic     4 bytes   85 6F 4A 83
//   checksum  4 bytes   the first 4 bytes of the chunk's hash, as stored
//   type      1 byte    0 Document, 1 Change, 2 Compressed, 3 Bundle
//   length    strict unsigned LEB128, the number of body bytes
//   body      length bytes, the type's own format
// The hash is SHA-256 over the type byte, the length's LEB128 and the body
// (not the magic, not the checksum); it is the change hash of a change chunk.
// A compressed chunk's body is a raw DEFLATE stream of a change chunk's body;
// its stored checksum is that change's.
//
// Example: a change chunk with the 2-byte body 00 00 and checksum 0A0B0C0D:
//   85 6F 4A 83  0A 0B 0C 0D  01  02  00 00     (header_size 10, data_len 2)
//
// The parsers here check no checksums: a header answers whether its stored
// checksum matches its hash, and the loaders decide.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/storage/chunk/error.hpp"
#include "ambrel/storage/parse.hpp"
#include "platform/crypto.hpp"
#include "platform/deflate.hpp"

namespace ambrel::storage::chunk {

using parse::Bytes;
using parse::Input;
using parse::ParseResult;

inline constexpr std::array<std::uint8_t, 4> kMagic = {0x85, 0x6f, 0x4a, 0x83};

// The 32-byte SHA-256 of a chunk.
using ChangeHash = ulno::platform::Digest32;

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, Compressed = 2, Bundle = 3 };
// "Document", "Change", "Compressed", "Bundle".
std::string_view debug(ChunkType t) noexcept;

struct CheckSum {
  std::array<std::uint8_t, 4> bytes{};

  // The first 4 bytes of a hash.
  static CheckSum of(const ChangeHash& h) noexcept { return {{h[0], h[1], h[2], h[3]}}; }
  // "CheckSum([1, 2, 3, 4])".
  std::string debug() const;
  friend bool operator==(const CheckSum&, const CheckSum&) = default;
};

struct Header {
  CheckSum checksum;  // as stored
  ChunkType chunk_type = ChunkType::Change;
  std::uint64_t data_len = 0;     // body length
  std::uint64_t header_size = 0;  // magic to end of length: 9 + the length's LEB128 size
  ChangeHash hash{};              // set by parse_frame; zero after Header::parse alone

  // Reads magic, checksum, type and length; the hash stays zero. Checks in
  // this order: fewer than 4 bytes is Incomplete(4 - size); wrong magic is
  // InvalidMagicBytes whatever follows; fewer than 8 bytes is
  // Incomplete(8 - size) and exactly 8 is Incomplete(1) (the type byte); a
  // type of 4 or more is UnknownChunkType; then the
  // length (LEB128 errors wrapped as Leb128, an early end Incomplete(1)).
  static ParseResult<Header, error::Header> parse(Input in);

  // Appends magic, the checksum as stored, the type byte and the length's
  // LEB128 (the header only; the caller appends the body).
  void write(std::vector<std::uint8_t>& out) const;

  // The stored checksum equals the first 4 bytes of the hash.
  bool checksum_valid() const noexcept { return checksum == CheckSum::of(hash); }

  // "Header { checksum: CheckSum([...]), chunk_type: Change, data_len: 2,
  // header_size: 10, hash: ChangeHash("<hex>") }".
  std::string debug() const;
};

// SHA-256 over the type byte, the LEB128 of body.size() and the body,
// streamed from the caller's bytes.
ChangeHash hash(ChunkType type, Bytes body);

// The same hash of a chunk whose header `h` was parsed from `chunk` (from
// the first magic byte on, body included): one pass over the stored type
// byte, length and body, which are exactly the hashed bytes, as the strict
// length reader admits only the shortest LEB128 form.
// REQUIRES: chunk holds at least h.header_size + h.data_len bytes.
ChangeHash hash_stored(Bytes chunk, const Header& h);

// One chunk as stored: its header (hash computed) and its body, borrowed.
struct Frame {
  Header header;
  Bytes body;
};

// Reads one chunk's header, takes its body and hashes it (except a
// compressed chunk, whose own hash nothing uses: its hash stays zero); the
// rest starts after the body. A body shorter than the length is Incomplete with the
// shortfall; a header error is the chunk error's Header. The body is not
// parsed.
ParseResult<Frame, error::Chunk> parse_frame(Input in);

// A change chunk held in its own buffer (the one a compressed chunk inflates
// to). bytes() runs from the first magic byte to the end of the body.
class OwnedChunk {
 public:
  OwnedChunk(ulno::platform::GrowableBytes buffer, std::size_t offset) noexcept
      : buffer_(std::move(buffer)), offset_(offset) {}
  Bytes bytes() const noexcept { return buffer_.bytes().subspan(offset_); }

 private:
  ulno::platform::GrowableBytes buffer_;
  std::size_t offset_;
};

// For a compressed chunk: inflates the body (raw DEFLATE, at most 1 GiB) and
// builds the change chunk it stands for: a header with the compressed
// chunk's stored checksum, type Change and the inflated length, then the
// inflated bytes. The bytes are inflated straight behind room left for the
// longest header, and the header is written to end where they begin, so
// nothing is copied after the inflate. A stream that does not inflate, that
// inflates past 1 GiB, or whose buffer cannot be allocated is the chunk
// error's Deflate.
// REQUIRES: frame.header.chunk_type == Compressed.
std::expected<OwnedChunk, error::Chunk> inflate_compressed(const Frame& frame);

}  // namespace ambrel::storage::chunk
