#include "ambrel/storage_format/storage/chunk.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "platform/deflate.hpp"

namespace ambrel::storage::chunk {

ParseResult<Frame, error::Chunk> parse_frame(Input in) {
  // One result, filled in place and returned by every path: the header is
  // read straight into it, never copied. Its frame starts from the member
  // initialisers alone (through a conversion, made where it lives): a
  // value-initialised result is first zeroed whole with a string store.
  struct Unset {
    operator Frame() const noexcept {  // NOLINT: converts
      Frame f;
      return f;
    }
  };
  ParseResult<Frame, error::Chunk> out(std::in_place, Input(), Unset());
  Frame& f = out->value;
  if (auto h = Header::parse_into(in.bytes(), f.header); !h) {
    out = parse::rethrow<error::Chunk>(std::move(h).error());
    return out;
  }
  const Input after = in.skip(static_cast<std::size_t>(f.header.header_size));
  if (f.header.data_len > after.size()) {
    out = parse::incomplete<error::Chunk>(f.header.data_len - after.size());
    return out;
  }
  const auto len = static_cast<std::size_t>(f.header.data_len);
  f.body = after.bytes().first(len);
  // A compressed chunk's own hash is never used: what it yields is the change
  // it inflates to, hashed when that is parsed.
  if (f.header.chunk_type != ChunkType::Compressed) set_hash_stored(in.bytes(), f.header);
  out->rest = after.skip(len);
  return out;
}

std::expected<OwnedChunk, error::Chunk> inflate_compressed(const Frame& frame,
                                                           load_budget::NoteBudget& budget) {
  // Magic, checksum, type and a length of at most ten LEB128 bytes.
  constexpr std::size_t kLongestHeader = 19;
  const auto limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(ulno::platform::kInflateLimit, budget.inflate_room()));
  ulno::platform::GrowableBytes buf;
  if (!buf.resize(kLongestHeader)) return std::unexpected(error::Chunk::deflate());
  auto n = ulno::platform::inflate_raw(frame.body, buf, limit);
  if (!n) return std::unexpected(error::Chunk::deflate());
  budget.inflated(*n);
  // The inflate's last guess may overshoot; give back more than an eighth.
  if (buf.capacity() - buf.size() > buf.size() / 8) buf.shrink_to_fit();
  Header h;
  h.checksum = frame.header.checksum;
  h.chunk_type = ChunkType::Change;
  h.data_len = buf.size() - kLongestHeader;
  std::vector<std::uint8_t> written;
  written.reserve(kLongestHeader);
  h.write(written);
  const std::size_t offset = kLongestHeader - written.size();
  std::memcpy(buf.data() + offset, written.data(), written.size());
  return OwnedChunk(std::move(buf), offset);
}

std::expected<OwnedChunk, error::Chunk> inflate_compressed(const Frame& frame) {
  load_budget::NoteBudget own;
  return inflate_compressed(frame, own);
}

// A parsed chunk of one kind, made where the result holds it (through a
// conversion): no chunk or variant is built aside and moved in, which GCC
// 12 reports as reads of the variant's other, unset alternatives.
template <class T>
ParseResult<Chunk, error::Chunk> Chunk::parsed(Input rest, T&& body) {
  struct Make {
    T* body;
    operator Chunk() const { return Chunk(std::in_place_type<T>, std::move(*body)); }  // NOLINT
  };
  ParseResult<Chunk, error::Chunk> out(std::in_place, rest, Make{&body});
  return out;
}

ParseResult<Chunk, error::Chunk> Chunk::parse(Input in) {
  load_budget::NoteBudget own;
  return parse(in, own);
}

ParseResult<Chunk, error::Chunk> Chunk::parse(Input in, load_budget::NoteBudget& budget) {
  auto frame = parse_frame(in);
  if (!frame) return std::unexpected(std::move(frame).error());
  const Header& h = frame->value.header;
  const Input rest = frame->rest;
  // Exactly the body, at its place in the buffer: bytes after it are the
  // next chunk's.
  const auto body_end = static_cast<std::size_t>(rest.position());
  const Input body =
      Input(in.buffer().first(body_end)).skip(body_end - static_cast<std::size_t>(h.data_len));
  switch (h.chunk_type) {
    case ChunkType::Document: {
      auto d = document::Document::parse(h, body, budget);
      if (!d) return parse::rethrow<error::Chunk>(std::move(d).error());
      if (!d->rest.is_empty()) return parse::fail(error::Chunk::leftover_data());
      return parsed(rest, std::move(d->value));
    }
    case ChunkType::Change: {
      auto c = change::Change::parse_following_header(body, h);
      if (!c) return parse::rethrow<error::Chunk>(std::move(c).error());
      return parsed(rest, std::move(c->value));
    }
    case ChunkType::Compressed: {
      auto inflated = inflate_compressed(frame->value, budget);
      if (!inflated)
        return std::unexpected(
            parse::ParseError<error::Chunk>::make_error(std::move(inflated).error()));
      // The change keeps the buffer it was inflated into: no copy of what
      // may be most of a GiB.
      auto owner = std::make_shared<const OwnedChunk>(std::move(*inflated));
      auto c = change::Change::parse(Input(owner->bytes()));
      if (!c) return parse::rethrow<error::Chunk>(std::move(c).error());
      const Bytes stored = in.bytes().first(static_cast<std::size_t>(h.header_size + h.data_len));
      return parsed(rest, CompressedChange{std::move(c->value).owned_by(std::move(owner)), stored,
                                           h.checksum});
    }
    case ChunkType::Bundle:
      break;
  }
  auto b = bundle::UnverifiedBundle::parse_following_header(body, h);
  if (!b) return parse::rethrow<error::Chunk>(std::move(b).error());
  return parsed(rest, std::move(b->value));
}

const Header& Chunk::header() const noexcept {
  if (const auto* d = document()) return d->header();
  if (const auto* c = change()) return c->header();
  if (const auto* b = bundle()) return b->header();
  return compressed()->change.header();
}

bool Chunk::checksum_valid() const noexcept {
  if (const auto* c = compressed())
    return c->checksum == c->change.header().checksum && c->change.header().checksum_valid();
  return header().checksum_valid();
}

}  // namespace ambrel::storage::chunk
