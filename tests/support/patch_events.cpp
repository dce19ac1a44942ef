// Patch logs as lines of text (patch_events.hpp).
#include "support/patch_events.hpp"

#include <type_traits>
#include <variant>

#include "base/concat.hpp"

namespace ulno_test {

using ambrel::patches::patch_log::Event;
using ambrel::patches::patch_log::PatchLog;
using ulno::base::concat;

// Root is written as "root" and any other object by its id's debug form, so lines from different
// objects never share a prefix.
std::string where(ambrel::types::ObjId obj) {
  return obj.is_root() ? "root" : obj.id.debug();
}

// Each event becomes one line: the object it happened in, a space, then a format chosen at compile
// time by the event's alternative type through std::visit.
std::vector<std::string> patch_events(const PatchLog& log) {
  std::vector<std::string> out;
  out.reserve(log.events().size());
  for (const auto& [obj, e] : log.events()) {
    const std::string at = concat(where(obj), " ");
    // Only PutMap, PutSeq and Insert carry a conflict flag; when it is set their line ends in "
    // conflict", otherwise nothing is added.
    const auto flag = [](bool b) { return b ? " conflict" : ""; };
    out.push_back(std::visit(
        [&](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Event::PutMap>) {
            return concat(at, "PutMap ", x.key, " ", x.value.debug(), " ", x.id.debug(),
                          flag(x.conflict));
          } else if constexpr (std::is_same_v<T, Event::PutSeq>) {
            return concat(at, "PutSeq ", std::to_string(x.index), " ", x.value.debug(),
                          flag(x.conflict));
          } else if constexpr (std::is_same_v<T, Event::Insert>) {
            return concat(at, "Insert ", std::to_string(x.index), " ", x.value.debug(), " ",
                          x.id.debug(), flag(x.conflict));
          } else if constexpr (std::is_same_v<T, Event::DeleteMap>) {
            // Deletes and flagged conflicts print only where they act (key, or index and count),
            // with no operation id.
            return concat(at, "DeleteMap ", x.key);
          } else if constexpr (std::is_same_v<T, Event::DeleteSeq>) {
            return concat(at, "DeleteSeq ", std::to_string(x.index), " ", std::to_string(x.num));
          } else if constexpr (std::is_same_v<T, Event::IncrementMap>) {
            return concat(at, "IncrementMap ", x.key, " ", std::to_string(x.n));
          } else if constexpr (std::is_same_v<T, Event::IncrementSeq>) {
            return concat(at, "IncrementSeq ", std::to_string(x.index), " ", std::to_string(x.n));
          } else if constexpr (std::is_same_v<T, Event::FlagConflictMap>) {
            return concat(at, "FlagConflictMap ", x.key);
          } else if constexpr (std::is_same_v<T, Event::FlagConflictSeq>) {
            return concat(at, "FlagConflictSeq ", std::to_string(x.index));
          } else if constexpr (std::is_same_v<T, Event::Splice>) {
            return concat(at, "Splice ", std::to_string(x.index), " ", x.text);
          } else {
            return concat(at, "Mark");
          }
        },
        e.v));
  }
  return out;
}

// One line per entry in the map's own iteration order: the object, the prop it sits at (at.first)
// and the parent object (at.second), each parent through where().
std::vector<std::string> path_lines(const PatchLog::PathMap& map) {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const auto& [obj, at] : map)
    out.push_back(concat(where(obj), " at ", at.first.debug(), " in ", where(at.second)));
  return out;
}

std::vector<std::string> state_events(const ambrel::Ambrel& doc) {
  // The root map's whole current state is logged into a fresh log and rendered by patch_events, so
  // a loaded document can be compared line by line with the events a patch produced.
  PatchLog log(true);
  doc.log_current_state(ambrel::types::ObjId::root(), ambrel::types::ObjType::Map, log, true);
  return patch_events(log);
}

}  // namespace ulno_test
