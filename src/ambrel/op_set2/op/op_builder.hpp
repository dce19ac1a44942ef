// OpBuilder: an operation that is not (yet) a row of the operation set: its
// id, object, key, action, value, mark fields and the ids it supersedes.
// The bundle reader makes them from stored columns; the change collector
// takes them in to rebuild changes.
//
// Its key string, value payload and mark name either borrow the bytes they
// were read from (valid while those bytes live) or own a copy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ambrel/op_set2/types.hpp"

namespace ambrel::op_set2::op {

struct OpBuilder {
  types::OpId id;
  types::ObjId obj;
  // The map key, or the sequence element (for an insert, the element after
  // which the new one goes; the head is counter 0).
  types::KeyRef key;
  bool insert = false;
  types::Action action = types::Action::Set;
  // Null for make, delete and mark-end operations.
  types::ScalarValue value;
  std::optional<types::CowStr> mark_name;  // a mark begin's name
  bool expand = false;
  std::vector<types::OpId> pred;  // in stored order

  // OpBuilder { id: OpId(1, 0), obj: ObjId(..), key: Map("k"), insert:
  // false, action: Set, value: Int(5), mark_name: None, expand: false,
  // pred: [OpId(..), ..] }.
  std::string debug() const;
  friend bool operator==(const OpBuilder& a, const OpBuilder& b) noexcept;
};

}  // namespace ambrel::op_set2::op
