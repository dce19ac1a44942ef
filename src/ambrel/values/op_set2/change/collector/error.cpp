/*
 * Gives each change-collector error kind a text and a debug form, each chosen by a switch on the
 * kind. Only MissingDep carries a payload, and only its debug form shows it.
 */
#include "ambrel/values/op_set2/change/collector/error.hpp"

namespace ambrel::storage::load::change_collector {

std::string Error::message() const {
  switch (kind_) {
    case Kind::MissingActor:
      return "a change referenced an actor index we couldn't find";
    case Kind::ChangesOutOfOrder:
      return "changes out of order";
    case Kind::InvalidState:
      return "invalid internal state";
    case Kind::IncorrectMaxOp:
      return "incorrect max op";
    case Kind::Cancelled:
      return "load cancelled";
    // MissingOps and MissingDep leave the switch and share the text below, so a MissingDep's
    // message never shows the dependency it wraps.
    case Kind::MissingOps:
    case Kind::MissingDep:
      break;
  }
  return "missing ops";
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::MissingActor:
      return "MissingActor";
    case Kind::ChangesOutOfOrder:
      return "ChangesOutOfOrder";
    case Kind::InvalidState:
      return "InvalidState";
    case Kind::IncorrectMaxOp:
      return "IncorrectMaxOp";
    case Kind::MissingOps:
      return "MissingOps";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::MissingDep:
      break;
  }
  // Only MissingDep reaches here, and it wraps its payload's own debug form in parentheses.
  return "MissingDep(" + dep_.debug() + ")";
}

}  // namespace ambrel::storage::load::change_collector
