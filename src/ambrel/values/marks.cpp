// Mark sets, the mark state machine, the query state and the accumulator.
#include "ambrel/values/marks.hpp"

#include "base/quote.hpp"

namespace ambrel::marks {

namespace {

// The mark-begin id a mark end closes: the same actor, one counter before.
// Counter 0, which only a damaged document holds, wraps rather than
// underflows.
OpId begun_by(OpId end) noexcept {
  // For example, the end (6, A) closes the begin (5, A).
  return OpId(end.counter() - 1, end.actor());
}

std::string values_debug(const std::map<std::string, value::ScalarValue>& m) {
  std::string out = "{";
  for (const auto& [name, v] : m) {
    // A size above 1 means an entry already follows the opening brace.
    if (out.size() > 1) out += ", ";
    out += ulno::base::quote_debug(name) + ": " + v.debug();
  }
  return out + "}";
}

}  // namespace

std::string MarkSet::debug() const {
  return "MarkSet { marks: " + values_debug(marks) + " }";
}

MarkSetRef MarkSet::from_query_state(const RichTextQueryState& state) {
  MarkStateMachine machine;
  // The machine applies the greatest-id rule itself, so feeding order does not matter. An empty
  // result is reported as null, the same as none.
  for (const auto& [id, data] : state.marks) machine.mark_begin(id, data);
  MarkSetRef set = machine.current();
  if (set == nullptr || set->is_empty()) return nullptr;
  return set;
}

void RichTextQueryState::process(OpId id, op_set2::types::Action action,
                                 const op_set2::types::ScalarValue& value,
                                 std::optional<std::string_view> mark_name, bool /*expand*/) {
  if (action != op_set2::types::Action::Mark) return;
  if (mark_name) {
    marks.insert_or_assign(id, MarkData{std::string(*mark_name), value.to_owned()});
  } else {
    marks.erase(begun_by(id));
  }
}

MarkSet& MarkStateMachine::writable() {
  // Copy on write: the set is made at the first mark, and copied when a handle from current()
  // still holds it, so that handle keeps the set it saw.
  if (current_ == nullptr) {
    current_ = std::make_shared<MarkSet>();
  } else if (current_.use_count() > 1) {
    current_ = std::make_shared<MarkSet>(*current_);
  }
  return *current_;
}

const MarkStateMachine::Open* MarkStateMachine::neighbour(
    std::set<std::pair<std::uint32_t, OpId>>::const_iterator at, bool above) const {
  const std::uint32_t name = at->first;
  if (above) {
    ++at;
    // by_name_ orders by name number, then id, so the adjacent entry with the same number is the
    // next greater or lesser open mark of that name.
    if (at == by_name_.end() || at->first != name) return nullptr;
  } else {
    if (at == by_name_.begin()) return nullptr;
    --at;
    if (at->first != name) return nullptr;
  }
  // Every by_name_ id is in open_, because mark_begin and mark_end add and remove both together.
  return &open_.find(at->second)->second;
}

bool MarkStateMachine::mark_begin(OpId id, MarkData data) {
  const auto [it, fresh] = open_.try_emplace(id);
  // A duplicate begin leaves the tables and the set untouched.
  if (!fresh) return false;
  it->second.name = names_.id_of(data.name);
  it->second.data = std::move(data);
  const Open& opened = it->second;
  const auto at = by_name_.emplace(opened.name, id).first;
  // Only the greatest open id of a name is in force.
  if (neighbour(at, true) != nullptr) return false;
  const Open* below = neighbour(at, false);
  // The mark below was the winner, so an equal value is already in force. For example, open (3, A)
  // bold=true, then (5, A) bold=false: no mark above, the values differ, and bold becomes false.
  if (below != nullptr && below->data.value == opened.data.value) return false;
  writable().marks.insert_or_assign(std::string(opened.data.name.view()), opened.data.value);
  return true;
}

bool MarkStateMachine::mark_end(OpId id) {
  const auto it = open_.find(begun_by(id));
  if (it == open_.end()) return false;
  const auto at = by_name_.find({it->second.name, it->first});
  // The neighbours are read before erasing, while `at` is valid; `below` points into open_ and
  // survives the erasure of another std::map entry.
  const bool in_force = neighbour(at, true) == nullptr;
  const Open* below = in_force ? neighbour(at, false) : nullptr;
  // The data is moved out first, because its name is needed after the entry is gone.
  const Open removed = std::move(it->second);
  by_name_.erase(at);
  open_.erase(it);
  if (!in_force) return false;
  if (below == nullptr) {
    // No other open mark of this name remains, so the name leaves the set.
    writable().marks.erase(std::string(removed.data.name.view()));
    return true;
  }
  if (below->data.value == removed.data.value) return false;
  // The next lower open mark now wins, and its value goes in force.
  writable().marks.insert_or_assign(std::string(removed.data.name.view()), below->data.value);
  return true;
}

bool MarkStateMachine::process(OpId id, types::OpType op) {
  if (auto* begin = std::get_if<types::OpType::MarkBegin>(&op.v)) {
    return mark_begin(id, std::move(begin->data));
  }
  if (std::holds_alternative<types::OpType::MarkEnd>(op.v)) return mark_end(id);
  return false;
}

void MarkAccumulator::add(std::size_t index, std::size_t len, const MarkSet& set) {
  for (const auto& [name, v] : set.marks) {
    // operator[] starts an empty list for a name seen for the first time; names not in `set` get
    // no run.
    auto& items = marks[name];
    // For example, add(0, 3, {bold: true}) then add(3, 2, {bold: true}) leave one item (0, 5,
    // true); a later add(6, 1, ...) leaves a gap and appends.
    if (!items.empty() && items.back().value == v &&
        items.back().index + items.back().len == index) {
      items.back().len += len;
    } else {
      items.push_back(MarkAccItem{index, len, v});
    }
  }
}

std::string MarkAccItem::debug() const {
  return "MarkAccItem { index: " + std::to_string(index) + ", len: " + std::to_string(len) +
         ", value: " + value.debug() + " }";
}

std::string MarkAccumulator::debug() const {
  std::string out = "MarkAccumulator { marks: {";
  bool first = true;
  for (const auto& [name, items] : marks) {
    if (!first) out += ", ";
    first = false;
    out += ulno::base::quote_debug(name) + ": [";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += items[i].debug();
    }
    out += "]";
  }
  return out + "} }";
}

std::string Mark::debug() const {
  return "Mark { start: " + std::to_string(start) + ", end: " + std::to_string(end) +
         ", name: " + ulno::base::quote_debug(name) + ", value: " + value.debug() + " }";
}

}  // namespace ambrel::marks
