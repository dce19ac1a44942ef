// The error of rebuilding a working document from a parsed document chunk,
// with the variants raised so far:
//
//   variant      payload                            text
//   PackErr      a column decoding error (PackError)   its own text
//   ReadOpErr    an operation row read error           its own text
//   OutOfMemory  -                                      "out of memory"
//
// OutOfMemory is a load that the memory budget refuses (load_budget.hpp)
// before anything is kept for its rows. Debug: the variant name with the
// payload's debug form in parentheses, OutOfMemory alone.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ambrel/op_set2/op_set/op_iter.hpp"
#include "tressel/pack.hpp"

namespace ambrel::storage::document {

class ReconstructError {
 public:
  enum class Kind : std::uint8_t { PackErr, ReadOpErr, OutOfMemory };

  ReconstructError(tressel::pack::PackError e) : v_(std::move(e)) {}  // NOLINT: wraps
  ReconstructError(op_set2::op_set::op_iter::ReadOpError e)           // NOLINT: wraps
      : v_(std::move(e)) {}
  static ReconstructError out_of_memory() noexcept { return ReconstructError(OutOfMemory{}); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // REQUIRES: the kind holds one.
  const tressel::pack::PackError& pack() const noexcept { return std::get<0>(v_); }
  const op_set2::op_set::op_iter::ReadOpError& read_op() const noexcept { return std::get<1>(v_); }

  std::string message() const;
  std::string debug() const;

 private:
  struct OutOfMemory {};
  explicit ReconstructError(OutOfMemory o) noexcept : v_(o) {}
  std::variant<tressel::pack::PackError, op_set2::op_set::op_iter::ReadOpError, OutOfMemory> v_;
};

}  // namespace ambrel::storage::document
