// The loader's error: why a chunk of a saved document did not load. The
// engine carries it unchanged (AmbrelError's Load) and shows its text.
//
//   variant               payload                      text
//   Parse                 the chunk parser's error     "unable to parse chunk: {}"
//   InvalidChangeColumns  the change's op read error   "invalid change columns: {}"
//   InvalidBundleColumn   the bundle's error           "a bundle contained an invalid column"
//   InvalidBundleChange   the bundle's error (Unbundle) "a bundle contained an invalid change"
//   InflateDocument       the reconstruction's error   "error inflating document chunk ops: {}"
//   BadChecksum           -                            "bad checksum"
//   Cancelled             -                            "load cancelled"
//
// The two bundle variants keep their payload out of their text.
// Debug: the variant name with the payload's debug form in parentheses,
// BadChecksum and Cancelled bare: Parse(Incomplete(Size(3))).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk/error.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"
#include "ambrel/storage_format/storage/parse.hpp"

namespace ambrel::storage::load {

class Error {
 public:
  enum class Kind : std::uint8_t {
    Parse,
    InvalidChangeColumns,
    InvalidBundleColumn,
    InvalidBundleChange,
    InflateDocument,
    BadChecksum,
    Cancelled,  // the process's cancel flag was raised (platform/cancel.hpp)
  };
  using ParseError = parse::ParseError<chunk::error::Chunk>;
  using ReconstructError = document::ReconstructError;
  using ReadChangeOpError = change::ReadChangeOpError;
  using BundleError = bundle::error::ParseError;

  static Error parse(ParseError e) { return Error(Kind::Parse, std::move(e)); }
  static Error invalid_change_columns(ReadChangeOpError e) {
    return Error(Kind::InvalidChangeColumns, std::move(e));
  }
  static Error invalid_bundle_column(BundleError e) {
    return Error(Kind::InvalidBundleColumn, std::move(e));
  }
  static Error invalid_bundle_change(BundleError e) {
    return Error(Kind::InvalidBundleChange, std::move(e));
  }
  static Error inflate_document(ReconstructError e) {
    return Error(Kind::InflateDocument, std::move(e));
  }
  static Error bad_checksum() { return Error(Kind::BadChecksum, Payload{}); }
  static Error cancelled() { return Error(Kind::Cancelled, Payload{}); }

  Kind kind() const noexcept { return kind_; }
  // The wrapped error of Parse or InflateDocument, else null.
  const ParseError* parse_error() const noexcept { return get<ParseError>(); }
  const ReconstructError* reconstruct_error() const noexcept { return get<ReconstructError>(); }
  // The wrapped error of InvalidChangeColumns, else null.
  const ReadChangeOpError* read_change_op_error() const noexcept {
    return get<ReadChangeOpError>();
  }
  // The wrapped error of the bundle variants, else null.
  const BundleError* bundle_error() const noexcept { return get<BundleError>(); }

  std::string message() const;
  std::string debug() const;

 private:
  using Payload = std::shared_ptr<const void>;
  template <class T>
  Error(Kind k, T e) : kind_(k), payload_(std::make_shared<const T>(std::move(e))) {}
  Error(Kind k, Payload p) noexcept : kind_(k), payload_(std::move(p)) {}
  // The payload when its kind holds a T.
  template <class T>
  const T* get() const noexcept;

  Kind kind_;
  // Immutable, so copies share it; its type follows the kind.
  Payload payload_;
};

}  // namespace ambrel::storage::load
