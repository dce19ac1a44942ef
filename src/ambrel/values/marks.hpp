// Rich-text marks: the marks in force at a place, and the machines that
// work them out while the operations of a text are walked in order.
//
// A mark is a named value laid over a stretch of a text: a mark-begin
// operation carries its name and value (`MarkData`), and a mark-end
// operation of the same actor, with the next counter, closes it. Marks of
// one name may overlap; where they do, the open mark with the greatest id
// (counter first, then actor index) is the one in force, whatever order they
// were opened in. A mark whose value is Null is in force like any other (it
// hides the lower marks of its name).
//
// - MarkSet: the marks in force at one place, name -> value, names in byte
//   order. Shared through MarkSetRef, a handle that never sees later
//   changes: whoever changes a set that others hold copies it first.
// - MarkStateMachine: fed the mark begins and ends in sequence order, keeps
//   the open marks and the set in force, and says when that set changed.
// - RichTextQueryState: the marks begun and not yet ended among operations
//   processed so far (an insert query's walk, or the mark index's answer).
// - MarkAccumulator: per name, the runs of text over which a mark got a
//   value, adjacent runs of one value merged (the body of a mark patch).
// - Mark: one mark over a range of a text.
//
// Debug forms:
//   MarkSet { marks: {"bold": Boolean(true)} }
//   MarkAccItem { index: 0, len: 5, value: Boolean(true) }
//   MarkAccumulator { marks: {"bold": [MarkAccItem { .. }]} }
//   Mark { start: 0, end: 3, name: "bold", value: Boolean(true) }
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::marks {

using types::MarkData;
using types::OpId;

struct RichTextQueryState;

struct MarkSet {
  std::map<std::string, value::ScalarValue> marks;

  // The set mapping each name to the value of its last pair; `pairs` is a
  // range of (name, value) pairs.
  template <class R>
  static MarkSet from_pairs(R&& pairs) {
    MarkSet s;
    for (auto&& [name, v] : pairs) s.marks.insert_or_assign(std::string(name), v);
    return s;
  }

  // The marks in force after the operations the state has processed; null
  // when none is. Does not depend on the order of the state's map.
  static std::shared_ptr<const MarkSet> from_query_state(const RichTextQueryState& state);

  bool is_empty() const noexcept { return marks.empty(); }
  std::string debug() const;
  friend bool operator==(const MarkSet&, const MarkSet&) = default;
};

// A shared handle to a set of marks; null stands for no marks.
using MarkSetRef = std::shared_ptr<const MarkSet>;

// The marks begun and not yet ended, by the id of their mark-begin
// operation. The mark index fills `marks` and leaves `op_id` empty.
struct RichTextQueryState {
  std::map<OpId, MarkData> marks;
  std::optional<OpId> op_id;

  // Records one operation: a Mark with a name begins a mark (its data,
  // copied, replaces any under the same id), a Mark without a name ends the
  // mark begun by the same actor's operation one counter before. Other
  // actions, and the expand flag, change nothing.
  void process(OpId id, op_set2::types::Action action, const op_set2::types::ScalarValue& value,
               std::optional<std::string_view> mark_name, bool expand);

  // The same for a row read from the operation columns: any type with the
  // fields id, action, value, mark_name (optional, text or a borrowed
  // string with view()) and expand.
  template <class Op>
  void process(const Op& op) {
    std::optional<std::string_view> name;
    if (op.mark_name) {
      if constexpr (requires { op.mark_name->view(); }) {
        name = op.mark_name->view();
      } else {
        name = std::string_view(*op.mark_name);
      }
    }
    process(op.id, op.action, op.value, name, op.expand);
  }

  friend bool operator==(const RichTextQueryState&, const RichTextQueryState&) = default;
};

class MarkStateMachine {
 public:
  // No open marks, none in force. Takes no memory: a walk that meets no
  // mark never allocates for its machines (they are made where nothing may
  // throw).
  MarkStateMachine() noexcept = default;

  // Opens the mark `id`; true when the set in force changed. An id already
  // open changes nothing. Time: logarithmic in the open marks, and the
  // name's length only when the set in force changes or the name's bytes
  // are not shared with a name seen before (MarkNameIds).
  bool mark_begin(OpId id, MarkData data);
  // Closes the mark begun by the same actor's operation one counter before
  // `id`; true when the set in force changed (closing the winner of a name
  // uncovers the next lower open mark of that name). A mark that is not
  // open changes nothing. Time: as for mark_begin.
  bool mark_end(OpId id);
  // MarkBegin goes to mark_begin, MarkEnd to mark_end; any other operation
  // changes nothing and gives false.
  bool process(OpId id, types::OpType op);

  // The set in force, null before any mark was (an empty set stands for
  // none as null does); the handle stays as it is when the machine moves
  // on.
  MarkSetRef current() const noexcept { return current_; }

 private:
  struct Open {
    MarkData data;
    std::uint32_t name = 0;  // in names_
  };
  // The open mark of the same name just above or below `at` in by_name_,
  // or null.
  const Open* neighbour(std::set<std::pair<std::uint32_t, OpId>>::const_iterator at,
                        bool above) const;
  // The set in force, made at the first mark and copied first when a
  // handle to it is held elsewhere.
  MarkSet& writable();

  std::map<OpId, Open> open_;
  // The open marks by name number, then id: the last of a name is the one
  // in force.
  std::set<std::pair<std::uint32_t, OpId>> by_name_;
  types::MarkNameIds names_;
  std::shared_ptr<MarkSet> current_;
};

struct MarkAccItem {
  std::size_t index = 0;  // the run's first text position
  std::size_t len = 0;    // its length in text units
  value::ScalarValue value;

  std::string debug() const;
  friend bool operator==(const MarkAccItem&, const MarkAccItem&) = default;
};

struct MarkAccumulator {
  std::map<std::string, std::vector<MarkAccItem>> marks;

  // Adds the run (index, len) for every mark of `set`, in name order: the
  // last run of a name grows when it has the same value and ends where this
  // one starts; otherwise the run is appended. A Null value is a run like
  // any other.
  void add(std::size_t index, std::size_t len, const MarkSet& set);

  std::string debug() const;
  friend bool operator==(const MarkAccumulator&, const MarkAccumulator&) = default;
};

struct Mark {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string name;
  value::ScalarValue value;

  std::string debug() const;
  friend bool operator==(const Mark&, const Mark&) = default;
};

}  // namespace ambrel::marks
