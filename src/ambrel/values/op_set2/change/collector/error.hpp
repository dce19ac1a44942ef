// The error of rebuilding changes in the change collector, from the
// operation rows of a document chunk or from a bundle.
//
//   variant            text
//   MissingActor       "a change referenced an actor index we couldn't find"
//   ChangesOutOfOrder  "changes out of order"
//   InvalidState       "invalid internal state"
//   IncorrectMaxOp     "incorrect max op"
//   MissingOps         "missing ops"
//   MissingDep         "missing ops" (it wraps the change graph's MissingDep)
//   Cancelled          "load cancelled" (the process's cancel flag was raised)
//
// ChangesOutOfOrder also stands for a change whose dependency is itself or a
// later change: its hash cannot be known when the change is written.
// Debug: the variant name, MissingDep with its payload in parentheses.
#pragma once

#include <cstdint>
#include <string>

#include "ambrel/values/change_graph/missing_dep.hpp"

namespace ambrel::storage::load::change_collector {

class Error {
 public:
  enum class Kind : std::uint8_t {
    MissingActor,
    ChangesOutOfOrder,
    InvalidState,
    IncorrectMaxOp,
    MissingOps,
    MissingDep,
    Cancelled,
  };

  static Error missing_actor() noexcept { return Error(Kind::MissingActor); }
  static Error changes_out_of_order() noexcept { return Error(Kind::ChangesOutOfOrder); }
  static Error invalid_state() noexcept { return Error(Kind::InvalidState); }
  static Error incorrect_max_op() noexcept { return Error(Kind::IncorrectMaxOp); }
  static Error missing_ops() noexcept { return Error(Kind::MissingOps); }
  static Error cancelled() noexcept { return Error(Kind::Cancelled); }
  static Error missing_dep(change_graph::MissingDep d) noexcept {
    Error e(Kind::MissingDep);
    e.dep_ = d;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == MissingDep. The wrapped error.
  const change_graph::MissingDep& missing_dep() const noexcept { return dep_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  change_graph::MissingDep dep_{};
};

}  // namespace ambrel::storage::load::change_collector
