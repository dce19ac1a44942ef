// Debug form and equality of exported ids.
#include "ambrel/values/exid.hpp"

namespace ambrel::exid {

std::string ExId::debug() const {
  // The index is printed here, though equality ignores it.
  if (is_root()) return "Root";
  const Id& i = id();
  return "Id(" + std::to_string(i.counter) + ", " + i.actor.debug() + ", " +
         std::to_string(i.index) + ")";
}

bool operator==(const ExId& a, const ExId& b) noexcept {
  // If either side is root, they are equal only when both are. Otherwise the index is ignored, so
  // ids made at different actor-table positions still match.
  if (a.is_root() || b.is_root()) return a.is_root() == b.is_root();
  return a.id().counter == b.id().counter && a.id().actor == b.id().actor;
}

}  // namespace ambrel::exid
