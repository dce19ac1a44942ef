// Change chunks: one change (its author, dependencies, operation numbering,
// time, message) with its operations in columns.
//
// Body layout (after the chunk header; strict LEB128 throughout):
//   deps          uleb count, then count 32-byte change hashes
//   actor         uleb length, then the author's actor id
//   seq           uleb
//   start_op      uleb, not 0 (operation i has counter start_op + i)
//   time          sleb
//   message       uleb length, then UTF-8 (length 0: no message)
//   other actors  uleb count, then actor ids (uleb length, bytes)
//   columns       uleb count, then per column uleb spec word, uleb length
//   column data   the columns' bytes back to back, in list order
//   extra         every byte left, to the end of the body
// Inside the columns, actor index 0 is the author, 1.. the other actors.
// Example, an empty change by actor AA (1 byte), seq 1, start op 1, time 0:
//   00  01 AA  01  01  00  00  00  00
//
// A parsed change borrows the chunk bytes (from the first magic byte to the
// end of the body); `into_owned` copies them once. An owned change holds a
// view of its bytes and a shared owner of the memory behind it: its own
// copy, or a block that several changes a writer made together share.
// Every range is a position from the chunk's first byte. A parsed change is unverified: only
// `verify_ops`, which decodes every operation, makes it verified.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/storage_format/storage/change/change_op_columns.hpp"
#include "ambrel/storage_format/storage/change/packed_op_columns.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/values/types.hpp"
#include "base/small_vec.hpp"

namespace ambrel::storage::change {

using change_op_columns::ChangeOpsColumns;
using change_op_columns::PackedOpsColumns;
using change_op_columns::ParseChangeColumnsError;
using change_op_columns::ReadChangeOpError;
using parse::Bytes;
using parse::Input;
using parse::Range;

// The change chunk's error.
class ParseError {
 public:
  enum class Kind : std::uint8_t {
    Leb128,
    InvalidUtf8,
    RawColumns,
    Header,
    CompressedChangeCols,
    InvalidColumns,
  };
  using InvalidColumnsError = change_op_columns::InvalidColumnsError;

  ParseError(parse::leb128::Error e) : v_(e) {}                        // NOLINT: wraps
  ParseError(columns::raw_column::ParseError e) : v_(std::move(e)) {}  // NOLINT: wraps
  ParseError(chunk::error::Header e) : v_(e) {}                        // NOLINT: wraps
  ParseError(InvalidColumnsError e) : v_(std::move(e)) {}              // NOLINT: wraps
  static ParseError invalid_utf8() { return ParseError(Tag::Utf8); }
  static ParseError compressed_change_cols() { return ParseError(Tag::Compressed); }

  Kind kind() const noexcept;

  // The LEB128 message, "invalid UTF-8", "failed to parse change columns:
  // {}", "failed to parse header: {}", "change contained compressed
  // columns" or "invalid change cols: {}".
  std::string message() const;
  std::string debug() const;

 private:
  enum class Tag : std::uint8_t { Utf8, Compressed };
  explicit ParseError(Tag t) : v_(t) {}
  std::variant<parse::leb128::Error, Tag, columns::raw_column::ParseError, chunk::error::Header,
               InvalidColumnsError>
      v_;
};

// A change's dependencies. Nearly every change has one (a history typed in
// a row) or none (the first): one hash inline, more on the heap.
using Deps = ulno::base::SmallVec<types::ChangeHash, 1>;

class Change {
 public:
  // A body whose header the caller has parsed. The input is first cut to
  // header.data_len bytes (a shorter one is Incomplete with the shortfall);
  // the rest starts after them (the extra bytes take the whole body).
  // REQUIRES: `body` starts at its place in its buffer, header.header_size
  // bytes after the chunk's first.
  static parse::ParseResult<Change, ParseError> parse_following_header(Input body,
                                                                       const chunk::Header& header);

  // A whole change chunk, header and body; the rest starts after the body.
  static parse::ParseResult<Change, ParseError> parse(Input in);

  // The same change owning a copy of its chunk bytes.
  Change into_owned() &&;
  // The same change owning its chunk bytes through `owner`, which holds
  // the buffer they lie in (no copy: an inflated chunk of hundreds of MiB
  // is kept where it was inflated). REQUIRES: the bytes are borrowed from
  // what `owner` keeps alive.
  Change owned_by(std::shared_ptr<const void> owner) &&;
  // The same in place: copies the chunk bytes if they are borrowed.
  void make_owned();
  // What a writer of change chunks knows of the chunk it has just made.
  struct Written {
    Bytes chunk;                        // header and body, exactly
    std::shared_ptr<const void> owner;  // keeps `chunk` alive
    chunk::Header header;               // hash and checksum set
    Deps deps;
    types::ActorId actor;
    std::vector<types::ActorId> other_actors;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t timestamp = 0;
    std::optional<std::string> message;
    PackedOpsColumns ops_meta;  // ranges within the column data
    Range ops_range;            // positions from the chunk's first byte
    Range extra_range;
    std::uint64_t num_ops = 0;
  };
  // The written change, verified and owning its chunk, without parsing it
  // again. REQUIRES: the fields are those the chunk holds, and its
  // operations were written from decoded ones (so they decode).
  static Change from_written(Written w);

  // Decodes every operation, adding one to `op_count` for each. The first
  // operation that does not decode is the error, as is a change whose
  // operation counters (start_op + i) do not fit 32 bits, or whose
  // operations are more than the load budget allows for the chunk's size
  // (load_budget.hpp): both are known from the action column's item count
  // before the operations are read, so a few bytes cannot demand billions
  // of reads. A raised cancel flag (platform/cancel.hpp) ends the reads
  // with ReadChangeOpError::cancelled().
  std::expected<Change, ReadChangeOpError> verify_ops(std::uint64_t& op_count) &&;
  // The checks verify_ops makes before it reads an operation: the count
  // the action column declares (claimed().ops), or its error.
  std::expected<std::uint64_t, ReadChangeOpError> check_declared_ops() const;
  // The first of those checks alone (the counters fit 32 bits), for a
  // change that was verified before: one rebuilt from a document, whose
  // operations are bounded by what its document passed, or one made here.
  std::expected<std::uint64_t, ReadChangeOpError> check_declared_counters() const;
  // What the change claims for the load budget: the operations its action
  // column claims from its run headers alone (load_budget::claimed_items),
  // which no reader of it can pass, and the deletes among them,
  // itself, and the predecessor ids its predecessor actor column claims.
  load_budget::Claimed claimed() const noexcept;

  bool verified() const noexcept { return verified_; }
  // REQUIRES: verified().
  std::uint64_t num_ops() const noexcept { return num_ops_; }

  const chunk::Header& header() const noexcept { return header_; }
  types::ChangeHash hash() const noexcept;
  Bytes bytes() const noexcept { return bytes_; }
  std::span<const types::ChangeHash> dependencies() const noexcept { return deps_; }
  const types::ActorId& actor() const noexcept { return actor_; }
  const std::vector<types::ActorId>& other_actors() const noexcept { return other_actors_; }
  std::uint64_t seq() const noexcept { return seq_; }
  std::uint64_t start_op() const noexcept { return start_op_; }
  std::int64_t timestamp() const noexcept { return timestamp_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  ChangeOpsColumns ops_meta() const { return ops_meta_.unpack(); }
  // The operation column data, which the ranges of ops_meta() index.
  Bytes ops_data() const noexcept { return sub(ops_range_); }
  Bytes extra_bytes() const noexcept { return sub(extra_range_); }
  Range ops_range() const noexcept { return ops_range_; }
  Range extra_range() const noexcept { return extra_range_; }

 private:
  // User-provided, so that value-initialising a change (as its parse
  // does) runs the member initialisers without first zeroing every byte.
  Change() noexcept {}  // NOLINT(modernize-use-equals-default)
  // Fills c from a body (as parse_following_header) whose header c holds;
  // the rest after it.
  static std::expected<Input, parse::ParseError<ParseError>> parse_body(Input body, Change& c);
  Bytes sub(Range r) const noexcept { return parse::slice(bytes(), r); }

  Bytes bytes_;
  // Null while the bytes are borrowed.
  std::shared_ptr<const void> owner_;
  chunk::Header header_;
  Deps deps_;
  types::ActorId actor_;
  std::vector<types::ActorId> other_actors_;
  std::uint64_t seq_ = 0;
  std::uint64_t start_op_ = 0;
  std::int64_t timestamp_ = 0;
  std::optional<std::string> message_;
  PackedOpsColumns ops_meta_;
  Range ops_range_;
  Range extra_range_;
  bool verified_ = false;
  std::uint64_t num_ops_ = 0;
};

}  // namespace ambrel::storage::change
