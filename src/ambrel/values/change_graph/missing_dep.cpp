/*
 * Gives MissingDep its fixed message and a debug form that wraps the missing hash's own debug
 * text.
 */
#include "ambrel/values/change_graph/missing_dep.hpp"

namespace ambrel::change_graph {

std::string MissingDep::message() const {
  return "attempted to derive a clock for a change with dependencies we don't have";
}

std::string MissingDep::debug() const {
  return "MissingDep(" + hash.debug() + ")";
}

}  // namespace ambrel::change_graph
