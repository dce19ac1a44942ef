// The chunk container of saved CRDT documents: the chunk header, its
// checksum and the chunk hash, and the header's error.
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
#include <string_view>
#include <vector>

#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/storage_format/storage/parse/leb128.hpp"
#include "platform/crypto.hpp"

namespace ambrel::storage::chunk::error {

class Header {
 public:
  enum class Kind : std::uint8_t { Leb128, UnknownChunkType, InvalidMagicBytes };

  Header(parse::leb128::Error e) noexcept : kind_(Kind::Leb128), leb_(e) {}  // NOLINT: wraps
  static Header unknown_chunk_type(std::uint8_t type) noexcept {
    Header h(Kind::UnknownChunkType);
    h.type_ = type;
    return h;
  }
  static Header invalid_magic_bytes() noexcept { return Header(Kind::InvalidMagicBytes); }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == Leb128.
  parse::leb128::Error leb128() const noexcept { return leb_; }
  // REQUIRES: kind() == UnknownChunkType.
  std::uint8_t chunk_type() const noexcept { return type_; }

  // "unknown chunk type: 4", "Invalid magic bytes", or the LEB128 message.
  std::string message() const;
  // "UnknownChunkType(4)", "InvalidMagicBytes", "Leb128(Leb128Overlong)".
  std::string debug() const;

  friend bool operator==(const Header&, const Header&) = default;

 private:
  explicit Header(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  parse::leb128::Error leb_{};
  std::uint8_t type_ = 0;
};

}  // namespace ambrel::storage::chunk::error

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
  // The same read into `out`, for parsers that build their result in place:
  // the same checks and failures. On success every field but the hash is
  // set (the header's bytes are the first out.header_size of `chunk`); on
  // failure `out` may be partly written.
  static std::expected<void, parse::ParseError<error::Header>> parse_into(Bytes chunk, Header& out);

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
// The same hash written into h.hash, straight from the hash function.
// REQUIRES: as hash_stored.
void set_hash_stored(Bytes chunk, Header& h);

}  // namespace ambrel::storage::chunk
