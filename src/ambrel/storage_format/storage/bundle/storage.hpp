// Bundle chunks: several changes in one chunk, stored column-wise twice
// over: one row per change in the change columns (bundle/change_cols.hpp)
// and one row per operation, of all the changes together, in the operation
// columns (bundle/op_cols.hpp), each operation with its own id.
//
// Body layout (after the chunk header; strict LEB128 throughout):
//   deps          uleb count, then count 32-byte change hashes: the changes
//                 outside the bundle that its changes depend on
//   actors        uleb count, then per actor a uleb length and the id bytes
//   change cols   a raw column list (columns/raw_column.hpp)
//   change data   the change columns' bytes back to back, in list order
//   op cols       a raw column list
//   op data       the operation columns' bytes back to back
//   (anything after the operation data is not read)
// No column may be stored deflated. Actor columns index the actor list.
// Example, no dependencies, one actor AA, no change or operation columns:
//   00  01 01 AA  00  00
//
// A parsed bundle borrows the chunk's bytes (first magic byte to end of
// body); `into_owned` copies them once. Every range is a position from the
// chunk's first byte. Parsing checks the fixed fields and the column lists
// and assigns every column to its field; the rows are read only by
// `verify`, which turns the storage from Unverified into Verified (a
// `Bundle`). Only verified rows are handed out as trusted.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/storage_format/storage/bundle/change_cols.hpp"
#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/bundle/op_cols.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::load_budget {
class NoteBudget;  // storage/load_budget.hpp
struct Claimed;
}  // namespace ambrel::storage::load_budget

namespace ambrel::storage::bundle::storage {

using columns::raw_column::RawColumns;
using parse::Bytes;
using parse::Input;
using parse::Range;

// The verification marker of a BundleStorage.
struct Unverified {};
struct Verified {};

// The operation rows of a verified bundle, borrowing its bytes.
class VerifiedOpIter {
 public:
  explicit VerifiedOpIter(OpIterUnverified it) : it_(std::move(it)) {}
  // The next row, none after the last. A row that does not read is a
  // broken invariant (verification read them all).
  std::optional<OpBuilder> next();

 private:
  OpIterUnverified it_;
};

template <class M>
class BundleStorage {
 public:
  // A body whose header the caller has parsed. The input is first cut to
  // header.data_len bytes (a shorter one is Incomplete with the
  // shortfall); the rest starts after them. Checks, in this order: the
  // dependency hashes (a short one is Incomplete with the bytes missing),
  // the actors, the change column list, that the change columns fit what
  // is left (else Incomplete), that none is deflated
  // (CompressedChangeCols), their fields (InvalidColumns holding
  // InvalidChangeColumn); the operation column list, that none is deflated
  // (CompressedOpCols), that they fit (else Incomplete), their fields
  // (InvalidColumns holding InvalidOpColumn). LEB128 faults are Leb128,
  // column list faults ParseColumns.
  // REQUIRES: `body` starts at its place in its buffer, header.header_size
  // bytes after the chunk's first.
  static parse::ParseResult<BundleStorage, error::ParseError> parse_following_header(
      Input body, const chunk::Header& header) requires std::same_as<M, Unverified>;

  // The same storage owning a copy of its chunk bytes.
  BundleStorage into_owned() &&;

  // What the columns claim from their run headers alone
  // (load_budget::claimed_items): ops (the lesser of the op id columns'
  // claims) and the deletes the action column claims, changes (the author
  // column), and dependency and predecessor entries.
  load_budget::Claimed claimed_rows() const noexcept;

  // Reads every change row and then every operation row, each released at
  // once, and returns the storage as verified, or the first error. Before
  // any row is read, the rows and list entries the columns claim (load
  // budget, storage/load_budget.hpp) are priced against the chunk's size:
  // changes and operations count as rows, predecessor ids and dependencies
  // as entries; past the budget is TooManyRows. Every actor index of an
  // operation (its id, its object unless the root, its key element unless
  // the head, each predecessor) must name one of the bundle's actors; one
  // that does not is ReadOp holding InvalidRow. A raised cancel flag
  // (platform/cancel.hpp) ends the reads with ReadOp holding Cancelled.
  std::expected<BundleStorage<Verified>, error::ParseError> verify() && requires
      std::same_as<M, Unverified>;

  const chunk::Header& header() const noexcept { return header_; }
  // The whole chunk, first magic byte to end of body.
  Bytes bytes() const noexcept;
  std::span<const types::ChangeHash> dependencies() const noexcept { return deps_; }
  const std::vector<types::ActorId>& actors() const noexcept { return actors_; }
  const RawColumns& change_columns() const noexcept { return change_cols_; }
  Range change_data_range() const noexcept { return change_data_; }
  Bytes change_data() const noexcept { return sub(change_data_); }
  const RawColumns& op_columns() const noexcept { return op_cols_; }
  Range op_data_range() const noexcept { return op_data_; }
  Bytes op_data() const noexcept { return sub(op_data_); }

  // Readers of the rows as stored (unchecked for unverified storage: see
  // the readers' own contracts).
  BundleChangeIterUnverified change_iter() const {
    return BundleChangeIterUnverified(change_fields_, change_data());
  }
  OpIterUnverified op_iter() const { return OpIterUnverified(op_fields_, op_data()); }

  // The number of change rows (verification counted them).
  std::size_t change_count() const noexcept requires std::same_as<M, Verified> {
    return change_count_;
  }
  // Every change row in bundle order. A row that does not read is a broken
  // invariant (verification read them all). A raised cancel flag
  // (platform/cancel.hpp) ends the walk early, with the rows read so far:
  // the caller checks the flag.
  std::vector<BundleChange> changes() const requires std::same_as<M, Verified>;
  // The operation rows in stored order.
  VerifiedOpIter ops() const requires std::same_as<M, Verified> {
    return VerifiedOpIter(op_iter());
  }

 private:
  template <class>
  friend class BundleStorage;
  BundleStorage() noexcept {}  // NOLINT(modernize-use-equals-default)
  template <class Other>
  explicit BundleStorage(BundleStorage<Other>&& other);

  // Fills b from a body, as parse_following_header; the rest after it.
  static std::expected<Input, parse::ParseError<error::ParseError>> parse_body(
      Input body, const chunk::Header& header, BundleStorage& b);
  Bytes sub(Range r) const noexcept { return parse::slice(bytes(), r); }

  std::variant<Bytes, std::vector<std::uint8_t>> bytes_;
  chunk::Header header_;
  std::vector<types::ChangeHash> deps_;
  std::vector<types::ActorId> actors_;
  RawColumns change_cols_;
  Range change_data_;
  ChangeColumns change_fields_;
  RawColumns op_cols_;
  Range op_data_;
  OpColumns op_fields_;
  std::size_t change_count_ = 0;  // verified storage: its change rows
};

extern template class BundleStorage<Unverified>;
extern template class BundleStorage<Verified>;

}  // namespace ambrel::storage::bundle::storage

namespace ambrel::storage::bundle {

// A verified bundle.
using Bundle = storage::BundleStorage<storage::Verified>;
using UnverifiedBundle = storage::BundleStorage<storage::Unverified>;

}  // namespace ambrel::storage::bundle
