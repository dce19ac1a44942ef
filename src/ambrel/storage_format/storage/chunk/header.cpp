#include "ambrel/storage_format/storage/chunk/header.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "ambrel/values/types.hpp"
#include "base/bytes.hpp"
#include "platform/cancel.hpp"
#include "platform/crypto.hpp"

namespace ambrel::storage::chunk::error {

std::string Header::message() const {
  switch (kind_) {
    case Kind::Leb128:
      return std::string(parse::leb128::message(leb_));
    case Kind::UnknownChunkType:
      return "unknown chunk type: " + std::to_string(type_);
    case Kind::InvalidMagicBytes:
      break;
  }
  return "Invalid magic bytes";
}

std::string Header::debug() const {
  switch (kind_) {
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(leb_)) + ")";
    case Kind::UnknownChunkType:
      return "UnknownChunkType(" + std::to_string(type_) + ")";
    case Kind::InvalidMagicBytes:
      break;
  }
  return "InvalidMagicBytes";
}

}  // namespace ambrel::storage::chunk::error

namespace ambrel::storage::chunk {

namespace {

using ulno::base::uleb128_size;

// Type byte and length LEB128: at most 11 bytes.
struct HashPrefix {
  std::array<std::uint8_t, 11> bytes{};
  std::size_t size = 0;
};

HashPrefix hash_prefix(ChunkType type, std::uint64_t len) noexcept {
  HashPrefix p;
  p.bytes[p.size++] = static_cast<std::uint8_t>(type);
  do {
    std::uint8_t b = len & 0x7f;
    len >>= 7;
    if (len != 0) b |= 0x80;
    p.bytes[p.size++] = b;
  } while (len != 0);
  return p;
}

}  // namespace

std::string_view debug(ChunkType t) noexcept {
  switch (t) {
    case ChunkType::Document:
      return "Document";
    case ChunkType::Change:
      return "Change";
    case ChunkType::Compressed:
      return "Compressed";
    case ChunkType::Bundle:
      return "Bundle";
  }
  return "Change";
}

std::string CheckSum::debug() const {
  std::string out = "CheckSum([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "])";
}

ParseResult<Header, error::Header> Header::parse(Input in) {
  ParseResult<Header, error::Header> out(std::in_place);
  if (auto r = parse_into(in.bytes(), out->value); !r) {
    out = std::unexpected(std::move(r).error());
  } else {
    out->rest = in.skip(static_cast<std::size_t>(out->value.header_size));
  }
  return out;
}

std::expected<void, parse::ParseError<error::Header>> Header::parse_into(Bytes b, Header& out) {
  using E = error::Header;
  if (b.size() < 4) return parse::incomplete<E>(4 - b.size());
  if (std::memcmp(b.data(), kMagic.data(), kMagic.size()) != 0)
    return parse::fail(E::invalid_magic_bytes());
  if (b.size() < 8) return parse::incomplete<E>(8 - b.size());
  if (b.size() == 8) return parse::incomplete<E>(1);
  if (b[8] > 3) return parse::fail(E::unknown_chunk_type(b[8]));
  auto len = parse::read_strict_u64(b.subspan(9));
  if (!len) return std::unexpected(parse::detail::leb_failure<E>(len.error()));
  // Field by field into place: a header built aside and copied in is
  // reloaded in wider pieces than its fields were stored in, which stalls
  // every chunk read.
  std::memcpy(out.checksum.bytes.data(), b.data() + 4, 4);
  out.chunk_type = static_cast<ChunkType>(b[8]);
  out.data_len = len->value;
  out.header_size = 9 + len->len;
  return {};
}

void Header::write(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.insert(out.end(), checksum.bytes.begin(), checksum.bytes.end());
  out.push_back(static_cast<std::uint8_t>(chunk_type));
  ulno::base::append_uleb128(out, data_len);
}

std::string Header::debug() const {
  return "Header { checksum: " + checksum.debug() +
         ", chunk_type: " + std::string(chunk::debug(chunk_type)) +
         ", data_len: " + std::to_string(data_len) +
         ", header_size: " + std::to_string(header_size) +
         ", hash: " + types::ChangeHash{hash}.debug() + " }";
}

ChangeHash hash(ChunkType type, Bytes body) {
  const HashPrefix p = hash_prefix(type, body.size());
  ulno::platform::Sha256 sha;
  sha.update(Bytes(p.bytes.data(), p.size));
  sha.update(body);
  return sha.finish();
}

namespace {

// The hashed bytes of a stored chunk: after magic and checksum, to the end
// of the body.
Bytes hashed_bytes(Bytes chunk, const Header& h) noexcept {
  constexpr std::size_t kHashFrom = 8;
  return chunk.subspan(kHashFrom, static_cast<std::size_t>(h.header_size - kHashFrom + h.data_len));
}

// The hash of a chunk's hashed bytes into `out`. A chunk can hold hundreds
// of MiB: it is hashed a piece at a time, and a cancel stops the hash,
// leaving a hash of zeros that the load's next poll throws away.
void hash_polling(Bytes data, std::span<std::uint8_t, 32> out) {
  if (data.size() <= ulno::platform::kCancelPollBytes) {
    ulno::platform::sha256(data, out);
    return;
  }
  ulno::platform::Sha256 h;
  for (std::size_t at = 0; at < data.size(); at += ulno::platform::kCancelPollBytes) {
    if (at > 0 && ulno::platform::cancel_requested()) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return;
    }
    h.update(data.subspan(at, std::min(ulno::platform::kCancelPollBytes, data.size() - at)));
  }
  h.finish(out);
}

}  // namespace

ChangeHash hash_stored(Bytes chunk, const Header& h) {
  ChangeHash hash;
  hash_polling(hashed_bytes(chunk, h), hash);
  return hash;
}

void set_hash_stored(Bytes chunk, Header& h) {
  hash_polling(hashed_bytes(chunk, h), h.hash);
}

}  // namespace ambrel::storage::chunk
