// Errors of the chunk container: the header error and the chunk error.
//
// The chunk error also carries the failures of the body parsers of each
// chunk type; those variants join it with their parsers.
#pragma once

#include <cstdint>
#include <string>

#include "ambrel/storage/parse/leb128.hpp"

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

class Chunk {
 public:
  enum class Kind : std::uint8_t { LeftoverData, Leb128, Header, Deflate };

  Chunk(parse::leb128::Error e) noexcept : kind_(Kind::Leb128), header_(e) {}  // NOLINT: wraps
  Chunk(error::Header h) noexcept : kind_(Kind::Header), header_(h) {}         // NOLINT: wraps
  static Chunk leftover_data() noexcept { return Chunk(Kind::LeftoverData); }
  static Chunk deflate() noexcept { return Chunk(Kind::Deflate); }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == Header.
  const error::Header& header() const noexcept { return header_; }
  // REQUIRES: kind() == Leb128.
  parse::leb128::Error leb128() const noexcept { return header_.leb128(); }

  // "failed to parse header: {}", "unable to decompresse compressed chunk",
  // "there was data in a chunk leftover after parsing", or the LEB128
  // message.
  std::string message() const;
  // The variant name with its payload in parentheses.
  std::string debug() const;

  friend bool operator==(const Chunk&, const Chunk&) = default;

 private:
  explicit Chunk(Kind k) noexcept : kind_(k), header_(error::Header::invalid_magic_bytes()) {}
  Kind kind_;
  // The header error, or for Leb128 a header error holding the LEB128 error.
  error::Header header_;
};

}  // namespace ambrel::storage::chunk::error
