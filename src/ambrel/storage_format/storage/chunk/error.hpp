// The chunk error: why one chunk did not parse. It wraps the header error
// (chunk/header.hpp) and the errors of the body parsers of each chunk type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/parse/leb128.hpp"

namespace ambrel::storage::chunk::error {

class Chunk {
 public:
  enum class Kind : std::uint8_t {
    LeftoverData,
    Leb128,
    Bundle,
    Header,
    Change,
    Document,
    Deflate,
  };

  Chunk(parse::leb128::Error e) noexcept : kind_(Kind::Leb128), v_(e) {}         // NOLINT: wraps
  Chunk(error::Header h) noexcept : kind_(Kind::Header), v_(h) {}                // NOLINT: wraps
  Chunk(change::ParseError e) : kind_(Kind::Change), v_(std::move(e)) {}         // NOLINT: wraps
  Chunk(document::ParseError e) : kind_(Kind::Document), v_(std::move(e)) {}     // NOLINT: wraps
  Chunk(bundle::error::ParseError e) : kind_(Kind::Bundle), v_(std::move(e)) {}  // NOLINT: wraps
  static Chunk leftover_data() noexcept { return Chunk(Kind::LeftoverData); }
  static Chunk deflate() noexcept { return Chunk(Kind::Deflate); }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == Header.
  const error::Header& header() const noexcept { return std::get<error::Header>(v_); }
  // REQUIRES: kind() == Leb128.
  parse::leb128::Error leb128() const noexcept { return std::get<parse::leb128::Error>(v_); }
  // REQUIRES: kind() == Change.
  const change::ParseError& change() const noexcept { return std::get<change::ParseError>(v_); }
  // REQUIRES: kind() == Document.
  const document::ParseError& document() const noexcept {
    return std::get<document::ParseError>(v_);
  }
  // REQUIRES: kind() == Bundle.
  const bundle::error::ParseError& bundle() const noexcept {
    return std::get<bundle::error::ParseError>(v_);
  }

  // "there was data in a chunk leftover after parsing", the LEB128 message,
  // "failed to parse bundle: {}", "failed to parse header: {}", "bad change chunk: {}", "bad
  // document chunk: {}" or "unable to decompresse compressed chunk".
  std::string message() const;
  // The variant name with its payload in parentheses: LeftoverData,
  // Leb128(Leb128TooLarge), Bundle(..), Header(..), Change(..),
  // Document(..), Deflate.
  std::string debug() const;

 private:
  explicit Chunk(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  std::variant<std::monostate, parse::leb128::Error, error::Header, change::ParseError,
               document::ParseError, bundle::error::ParseError>
      v_;
};

}  // namespace ambrel::storage::chunk::error
