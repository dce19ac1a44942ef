// Debug forms and equality of patch actions.
#include "ambrel/values/patches/patch.hpp"

#include <type_traits>

#include "base/concat.hpp"
#include "base/quote.hpp"

namespace ambrel::patches::patch {

namespace {
// Booleans are printed as lowercase true or false, as in the debug forms listed in the header.
std::string bool_text(bool b) {
  return b ? "true" : "false";
}
}  // namespace

std::string TaggedValue::debug() const {
  return ulno::base::concat("(", value.debug(), ", ", id.debug(), ")");
}

std::string InsertedValue::debug() const {
  return ulno::base::concat("(", value.debug(), ", ", id.debug(), ", ", bool_text(conflict), ")");
}

// Index and value are checked first; only then are the mark handles considered.
bool operator==(const PatchAction::SpliceText& a, const PatchAction::SpliceText& b) {
  if (a.index != b.index || !(a.value == b.value)) return false;
  // Two null handles are equal and exactly one null is unequal. Otherwise the pointed-to mark sets
  // are compared, so two distinct handles with equal content still match.
  if (!a.marks || !b.marks) return !a.marks && !b.marks;
  return *a.marks == *b.marks;
}

std::string PatchAction::debug() const {
  using ulno::base::quote_debug;
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PutMap>) {
          return "PutMap { key: " + quote_debug(x.key) + ", value: " + x.value.debug() +
                 ", conflict: " + bool_text(x.conflict) + " }";
        } else if constexpr (std::is_same_v<T, PutSeq>) {
          return "PutSeq { index: " + std::to_string(x.index) + ", value: " + x.value.debug() +
                 ", conflict: " + bool_text(x.conflict) + " }";
        } else if constexpr (std::is_same_v<T, Insert>) {
          return "Insert { index: " + std::to_string(x.index) + ", values: " + x.values.debug() +
                 " }";
        } else if constexpr (std::is_same_v<T, SpliceText>) {
          return "SpliceText { index: " + std::to_string(x.index) + ", value: " + x.value.debug() +
                 ", marks: " + (x.marks ? "Some(" + x.marks->debug() + ")" : "None") + " }";
        } else if constexpr (std::is_same_v<T, Increment>) {
          return "Increment { prop: " + x.prop.debug() + ", value: " + std::to_string(x.value) +
                 " }";
        } else if constexpr (std::is_same_v<T, Conflict>) {
          return "Conflict { prop: " + x.prop.debug() + " }";
        } else if constexpr (std::is_same_v<T, DeleteMap>) {
          return "DeleteMap { key: " + quote_debug(x.key) + " }";
        } else if constexpr (std::is_same_v<T, DeleteSeq>) {
          return "DeleteSeq { index: " + std::to_string(x.index) +
                 ", length: " + std::to_string(x.length) + " }";
        } else {
          // Mark is the only alternative not matched above.
          std::string out = "Mark { marks: [";
          for (std::size_t i = 0; i < x.marks.size(); ++i) {
            // A separator is added before every entry but the first, so there is no trailing ", ",
            // and no marks gives "Mark { marks: [] }".
            if (i > 0) out += ", ";
            out += x.marks[i].debug();
          }
          return out + "] }";
        }
      },
      v);
}

}  // namespace ambrel::patches::patch
