// The loader's error: why a saved document's chunk did not load. The
// engine carries it unchanged (AmbrelError's Load) and shows its text.
//
//   variant          payload                         text
//   Parse            the chunk parser's error        "unable to parse chunk: {}"
//   InflateDocument  the reconstruction's error      "error inflating document chunk ops: {}"
//   BadChecksum      -                               "bad checksum"
//
// These are the failures of a first chunk. The failures of change and
// bundle chunks loaded after it come with the loading of those chunks.
//
// Debug: the variant name with the payload's debug form in parentheses,
// BadChecksum bare: Parse(Incomplete(Size(3))).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ambrel/storage/chunk/error.hpp"
#include "ambrel/storage/document/reconstruct_error.hpp"
#include "ambrel/storage/parse.hpp"

namespace ambrel::storage::load {

class Error {
 public:
  enum class Kind : std::uint8_t { Parse, InflateDocument, BadChecksum };
  using ParseError = parse::ParseError<chunk::error::Chunk>;
  using ReconstructError = document::ReconstructError;

  static Error parse(ParseError e) {
    Error out(Kind::Parse);
    out.parse_ = std::make_shared<const ParseError>(std::move(e));
    return out;
  }
  static Error inflate_document(ReconstructError e) {
    Error out(Kind::InflateDocument);
    out.reconstruct_ = std::make_shared<const ReconstructError>(std::move(e));
    return out;
  }
  static Error bad_checksum() { return Error(Kind::BadChecksum); }

  Kind kind() const noexcept { return kind_; }
  // The wrapped error of Parse or InflateDocument, else null.
  const ParseError* parse_error() const noexcept { return parse_.get(); }
  const ReconstructError* reconstruct_error() const noexcept { return reconstruct_.get(); }

  std::string message() const;
  std::string debug() const;

 private:
  explicit Error(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  // Immutable, so copies share them.
  std::shared_ptr<const ParseError> parse_;
  std::shared_ptr<const ReconstructError> reconstruct_;
};

}  // namespace ambrel::storage::load
