// Document chunks: a whole document at once, its actor table, its heads,
// the metadata of every change as change columns and every operation as
// operation columns.
//
// Body layout (after the chunk header; strict LEB128 throughout):
//   actors        uleb count, then per actor a uleb length and the id bytes
//   heads         uleb count h, then h 32-byte change hashes
//   change cols   a raw column list (columns/raw_column.hpp)
//   op cols       a raw column list
//   change data   the change columns' bytes back to back, in list order
//   op data       the operation columns' bytes back to back
//   head indexes  only when bytes remain: exactly h uleb numbers
// Bytes after the head indexes are not the document's (the chunk parser
// reports them as left over).
// Example, one actor AA, no heads, no change columns, one operation column
// (id_actor, 0x21) of 2 bytes holding the one index 0:
//   01 01 AA  00  00  01 21 02  7F 00
//
// A parsed document borrows the chunk's bytes, unless a column is stored
// deflated: then the columns are inflated into a rebuilt buffer the document
// owns (document/compression.hpp). Either way the column lists are in their
// uncompressed form and their ranges count from the start of their data
// range, which is a position in bytes(). Both layouts are checked before the
// document is handed out; which operation columns are kept is decided by
// the operation set's column check (op_set2/columns/layout.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/storage_format/storage/document/compression.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::document {

using columns::BadColumnLayout;
using columns::raw_column::RawColumns;
using parse::Bytes;
using parse::Input;
using parse::Range;

// The document chunk's error.
class ParseError {
 public:
  enum class Kind : std::uint8_t { Leb128, RawColumns, BadColumnLayout };

  ParseError(parse::leb128::Error e) noexcept : v_(e) {}                        // NOLINT: wraps
  ParseError(columns::raw_column::ParseError e) noexcept : v_(std::move(e)) {}  // NOLINT: wraps
  // `column_type` is "ops" or "changes".
  static ParseError bad_column_layout(std::string_view column_type, BadColumnLayout e) noexcept {
    return ParseError(Layout{column_type, e});
  }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // REQUIRES: kind() == RawColumns.
  const columns::raw_column::ParseError& raw_columns() const noexcept { return std::get<1>(v_); }
  // REQUIRES: kind() == BadColumnLayout.
  std::string_view column_type() const noexcept { return std::get<2>(v_).column_type; }
  const BadColumnLayout& layout() const noexcept { return std::get<2>(v_).error; }

  // The LEB128 message, the raw-column error's text, or "bad column layout
  // for {}s: {}" with the column type (so "opss" and "changess") and the
  // layout error's text.
  std::string message() const;
  // Leb128(..), RawColumns(..), BadColumnLayout { column_type: "ops",
  // error: OutOfOrder }.
  std::string debug() const;

 private:
  struct Layout {
    std::string_view column_type;
    BadColumnLayout error;
  };
  explicit ParseError(Layout l) noexcept : v_(l) {}
  std::variant<parse::leb128::Error, columns::raw_column::ParseError, Layout> v_;
};

class Document {
 public:
  // Parses a document chunk's body whose header the caller has parsed. The
  // body is cut to header.data_len bytes (a shorter one is Incomplete); the
  // rest is what follows the head indexes within it. Inflates deflated
  // columns, then checks the operation column layout (an error is
  // BadColumnLayout "ops") and the change column layout ("changes").
  // Deflated columns are inflated within `budget` (the note's account; the
  // two-argument form gives the chunk one of its own), except those that no
  // reader looks at (op columns other than the sixteen, change columns the
  // change graph does not read), which are dropped uninflated.
  // REQUIRES: `body` starts header.header_size bytes after the chunk's first
  // byte in its buffer.
  static parse::ParseResult<Document, ParseError> parse(const chunk::Header& header, Input body,
                                                        load_budget::NoteBudget& budget);
  static parse::ParseResult<Document, ParseError> parse(const chunk::Header& header, Input body);

  const chunk::Header& header() const noexcept { return header_; }
  bool checksum_valid() const noexcept { return header_.checksum_valid(); }

  // The bytes the data ranges index: the chunk's bytes (first magic byte to
  // end of body) as borrowed, or the rebuilt buffer when columns were
  // inflated.
  Bytes bytes() const noexcept;
  bool rebuilt() const noexcept { return bytes_.index() == 1; }

  std::span<const types::ActorId> actors() const noexcept { return actors_; }
  std::span<const types::ChangeHash> heads() const noexcept { return heads_; }
  // One per head, in the order of the heads; empty when the chunk has none.
  std::span<const std::uint64_t> head_indexes() const noexcept { return head_indexes_; }

  // The change columns (as the change graph's layout check kept them) and
  // their data.
  const RawColumns& change_columns() const noexcept { return change_cols_; }
  Range change_data_range() const noexcept { return change_data_; }
  Bytes change_data() const noexcept { return sub(change_data_); }

  // The operation columns to load (as the operation set's column check kept
  // them: known words, non-empty ranges) and their data.
  const RawColumns& op_columns() const noexcept { return op_cols_; }
  Range op_data_range() const noexcept { return op_data_; }
  Bytes op_data() const noexcept { return sub(op_data_); }

  // What loading the document claims, from its run headers alone
  // (load_budget::claimed_items): its ops (the most that its op id and
  // action columns claim), its changes (the change author column), and its
  // successor entries (dependencies are priced with their changes).
  load_budget::Claimed claimed() const noexcept;

  // Rebuilding the document or its changes from this chunk needs the
  // operation set, the change graph and the collector, which sit above the
  // storage format: reconstruct_changes is in document/reconstruct.hpp,
  // reconstruct (which gives the working document) in ambrel/reconstruct.hpp.
  // The rebuilt changes alone, in change order: the same steps without the
  // indexes, the heads check or the document.
  std::expected<std::vector<ambrel::change::Change>, ReconstructError> reconstruct_changes(
      types::TextEncoding encoding) const;

 private:
  Document() noexcept {}  // NOLINT(modernize-use-equals-default)
  Bytes sub(Range r) const noexcept { return parse::slice(bytes(), r); }

  chunk::Header header_;
  std::variant<Bytes, compression::Rebuilt> bytes_;
  std::vector<types::ActorId> actors_;
  std::vector<types::ChangeHash> heads_;
  std::vector<std::uint64_t> head_indexes_;
  RawColumns change_cols_;
  Range change_data_;
  RawColumns op_cols_;
  Range op_data_;
};

}  // namespace ambrel::storage::document
