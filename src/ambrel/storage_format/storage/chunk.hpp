// One chunk of a saved CRDT document, parsed whatever its type: the chunk
// is framed (header, body, hash; chunk/header.hpp) and its body handed to
// the parser of its type:
//   0 Document    document.hpp, borrowing the input
//   1 Change      change.hpp, borrowing the input
//   2 Compressed  the body is a raw DEFLATE stream of a change chunk's body:
//                 inflated, given a change chunk header with the compressed
//                 chunk's stored checksum, and parsed as that change, which
//                 owns its bytes
//   3 Bundle      bundle/storage.hpp, unverified, borrowing the input
// Example: 85 6F 4A 83 | checksum | 02 | 04 | 63 00 00 00 is a compressed
// chunk whose 4-byte stream inflates to the empty change body 00.
//
// The parsers here check no checksums: a parsed chunk answers whether its
// stored checksum matches its hash, and the loaders decide.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/storage_format/storage/bundle/storage.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk/error.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "platform/crypto.hpp"
#include "platform/deflate.hpp"

namespace ambrel::storage::load_budget {
class NoteBudget;  // storage/load_budget.hpp
struct Claimed;
}  // namespace ambrel::storage::load_budget

namespace ambrel::storage::chunk {

using parse::Bytes;
using parse::Input;
using parse::ParseResult;

// One chunk as stored: its header (hash computed) and its body, borrowed.
struct Frame {
  Header header;
  Bytes body;
};

// Reads one chunk's header, takes its body and hashes it (except a
// compressed chunk, whose own hash nothing uses: its hash stays zero); the
// rest starts after the body. A body shorter than the length is Incomplete
// with the shortfall; a header error is the chunk error's Header. The body
// is not parsed.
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

// For a compressed chunk: inflates the body (raw DEFLATE, at most 1 GiB and
// at most what `budget` still pays for, which the inflated bytes are taken
// from) and builds the change chunk it stands for: a header with the
// compressed chunk's stored checksum, type Change and the inflated length,
// then the inflated bytes. The bytes are inflated straight behind room left
// for the longest header, and the header is written to end where they
// begin, so nothing is copied after the inflate. A stream that does not
// inflate, that inflates past either bound, or whose buffer cannot be
// allocated is the chunk error's Deflate.
// REQUIRES: frame.header.chunk_type == Compressed.
std::expected<OwnedChunk, error::Chunk> inflate_compressed(const Frame& frame,
                                                           load_budget::NoteBudget& budget);
// The same with an account of its own.
std::expected<OwnedChunk, error::Chunk> inflate_compressed(const Frame& frame);

// One parsed chunk. Each kind keeps its chunk header.
class Chunk {
 public:
  // A compressed chunk: the change it inflates to (owning its bytes; its
  // header is the rebuilt change chunk's), the compressed chunk as stored
  // (borrowed, first magic byte to end of body) and its stored checksum.
  struct CompressedChange {
    change::Change change;
    Bytes compressed;
    CheckSum checksum;
  };
  using Variant =
      std::variant<document::Document, change::Change, CompressedChange, bundle::UnverifiedBundle>;

  // Parses the chunk at the front of `in`; the rest starts after its body.
  // Failures: the frame's (Header, Incomplete with the shortfall of a short
  // body); a document body that does not parse is Document, one followed
  // by more bytes within the body LeftoverData; a change body that does not
  // parse is Change; a compressed body that does not inflate is Deflate and
  // the change it inflates to that does not parse is Change; a bundle body
  // that does not parse is Bundle. A body whose fields run past its end is Incomplete, as its
  // parser reports it.
  // Inflating (a compressed chunk, a document's deflated columns) takes
  // from `budget`, the account of the note the chunk belongs to; the
  // one-argument form gives the chunk an account of its own.
  // REQUIRES: `in` starts at the chunk's first byte.
  static ParseResult<Chunk, error::Chunk> parse(Input in, load_budget::NoteBudget& budget);
  static ParseResult<Chunk, error::Chunk> parse(Input in);

  const Variant& variant() const& noexcept { return v_; }
  Variant&& variant() && noexcept { return std::move(v_); }
  const document::Document* document() const noexcept {
    return std::get_if<document::Document>(&v_);
  }
  const change::Change* change() const noexcept { return std::get_if<change::Change>(&v_); }
  const CompressedChange* compressed() const noexcept { return std::get_if<CompressedChange>(&v_); }
  const bundle::UnverifiedBundle* bundle() const noexcept {
    return std::get_if<bundle::UnverifiedBundle>(&v_);
  }

  // The parsed body's header: for a compressed chunk, the header of the
  // change chunk it inflates to (whose hash is the change's).
  const Header& header() const noexcept;
  // A document, change or bundle chunk: its stored checksum is the first 4
  // bytes of its hash. A compressed chunk: its stored checksum is both the rebuilt
  // change's checksum and the first 4 bytes of that change's hash.
  bool checksum_valid() const noexcept;

 private:
  template <class T>
  Chunk(std::in_place_type_t<T> t, T&& body) : v_(t, std::move(body)) {}
  template <class T>
  static ParseResult<Chunk, error::Chunk> parsed(Input rest, T&& body);
  Variant v_;
};

}  // namespace ambrel::storage::chunk
