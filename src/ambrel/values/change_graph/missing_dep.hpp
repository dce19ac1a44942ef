// The change graph's one error: a change names a dependency that the graph
// does not hold, so no clock can be derived for it.
#pragma once

#include <string>

#include "ambrel/values/types.hpp"

namespace ambrel::change_graph {

struct MissingDep {
  types::ChangeHash hash;  // the dependency that is not in the graph

  // "attempted to derive a clock for a change with dependencies we don't
  // have".
  std::string message() const;
  std::string debug() const;  // MissingDep(ChangeHash("..."))
  friend bool operator==(const MissingDep&, const MissingDep&) = default;
};

}  // namespace ambrel::change_graph
