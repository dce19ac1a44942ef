// The error of rebuilding a document from a document chunk: loading its
// operation and change columns, walking its rows into changes, re-encoding
// and hashing them, and checking the heads.
//
//   variant              payload                    text
//   InvalidChanges       change collector error     "invalid changes: {}"
//   MismatchingHeads     MismatchedHeads            "mismatching heads"
//   InvalidOp            unknown action code, or    "unrecognized action index {}",
//                        a non-numeric increment    "non numeric argument for inc op"
//   PackErr              PackError                  its own text
//   ReadOpErr            ReadOpError                its own text
//   InvalidActorId       actor index                "invalid actor id {}"
//   InvalidColumnLength  column word                "invalid column length {}" with
//                                                   "ColumnSpec(id: 1, type: DeltaInteger,
//                                                   deflate: false)"
//   InvalidMaxOp         -                          "max_op is lower than start_op"
//   OutOfMemory          -                          "out of memory"
//
// Debug: the variant name with its payload in parentheses, InvalidMaxOp and
// OutOfMemory bare: InvalidChanges(ChangesOutOfOrder),
// InvalidOp(UnknownAction(8)), InvalidOp(NonNumericInc), InvalidActorId(3),
// InvalidColumnLength(ColumnSpec(id: 4, type: DeltaInteger, deflate: false)).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/op_set2/change/collector/error.hpp"
#include "ambrel/values/op_set2/op_set/op_iter/read_op_error.hpp"
#include "ambrel/storage_format/storage/columns/column_spec.hpp"
#include "ambrel/values/types.hpp"
#include "tressel/pack.hpp"

namespace ambrel::storage::document {

// What a failed heads check found.
struct MismatchedHeads {
  std::vector<ambrel::change::Change> changes;  // every rebuilt change, in collected order
  std::set<types::ChangeHash> expected_heads;   // as the chunk stores them
  std::set<types::ChangeHash> derived_heads;    // as the rebuilt changes give them

  // MismatchedHeads { changes: [ChangeHash(".."), ..], expected_heads: {..},
  // derived_heads: {..} }, each change shown by its hash.
  std::string debug() const;
};

// An operation whose action code or increment value cannot be an operation.
struct InvalidOpType {
  enum class Kind : std::uint8_t { UnknownAction, NonNumericInc };
  Kind kind = Kind::UnknownAction;
  std::uint64_t code = 0;  // the action code of UnknownAction

  std::string message() const;
  std::string debug() const;  // UnknownAction(8), NonNumericInc
  friend bool operator==(const InvalidOpType&, const InvalidOpType&) = default;
};

class ReconstructError {
 public:
  enum class Kind : std::uint8_t {
    InvalidChanges,
    MismatchingHeads,
    InvalidOp,
    PackErr,
    ReadOpErr,
    InvalidActorId,
    InvalidColumnLength,
    InvalidMaxOp,
    OutOfMemory,
  };
  using CollectorError = load::change_collector::Error;
  using PackError = tressel::pack::PackError;
  using ReadOpError = op_set2::op_set::op_iter::ReadOpError;

  ReconstructError(CollectorError e) : v_(std::in_place_index<0>, e) {}  // NOLINT: wraps
  ReconstructError(MismatchedHeads m)                                    // NOLINT: wraps
      : v_(std::in_place_index<1>, std::move(m)) {}
  ReconstructError(InvalidOpType t) : v_(std::in_place_index<2>, t) {}           // NOLINT: wraps
  ReconstructError(PackError e) : v_(std::in_place_index<3>, std::move(e)) {}    // NOLINT: wraps
  ReconstructError(ReadOpError e) : v_(std::in_place_index<4>, std::move(e)) {}  // NOLINT: wraps
  static ReconstructError invalid_actor_id(std::uint64_t actor) {
    return ReconstructError(std::in_place_index<5>, actor);
  }
  static ReconstructError invalid_column_length(columns::ColumnSpec spec) {
    return ReconstructError(std::in_place_index<6>, spec);
  }
  static ReconstructError invalid_max_op() {
    return ReconstructError(std::in_place_index<7>, Unit{});
  }
  static ReconstructError out_of_memory() {
    return ReconstructError(std::in_place_index<8>, Unit{});
  }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // Each REQUIRES the matching kind().
  const CollectorError& collector_error() const noexcept { return std::get<0>(v_); }
  const MismatchedHeads& mismatched_heads() const noexcept { return std::get<1>(v_); }
  const InvalidOpType& invalid_op() const noexcept { return std::get<2>(v_); }
  const PackError& pack_error() const noexcept { return std::get<3>(v_); }
  const ReadOpError& read_op_error() const noexcept { return std::get<4>(v_); }
  std::uint64_t actor() const noexcept { return std::get<5>(v_); }
  columns::ColumnSpec column_spec() const noexcept { return std::get<6>(v_); }

  std::string message() const;
  std::string debug() const;

 private:
  struct Unit {};
  template <std::size_t I, class T>
  ReconstructError(std::in_place_index_t<I> i, T&& t) : v_(i, std::forward<T>(t)) {}

  std::variant<CollectorError, MismatchedHeads, InvalidOpType, PackError, ReadOpError,
               std::uint64_t, columns::ColumnSpec, Unit, Unit>
      v_;
};

}  // namespace ambrel::storage::document
