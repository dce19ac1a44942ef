// The insert position walk.
#include "ambrel/operations/op_set2/op_set/insert.hpp"

#include <algorithm>
#include <utility>

namespace ambrel::op_set2::op_set::insert {

// A mark takes no width; only a Set whose value is a string counts its string's own width, and
// every other op (a non-string value, or a string under another action) counts as the one
// replacement character below.
std::uint64_t op_width(const op::Op& op, TextEncoding encoding) {
  if (op.action == types::Action::Mark) return 0;
  if (const auto* s = std::get_if<types::ScalarValue::Str>(&op.value.v);
      s != nullptr && op.action == types::Action::Set) {
    return encoding.width(s->v.view());
  }
  return encoding.width("\xEF\xBF\xBC");
}

InsertQuery::InsertQuery(op_iter::OpIter ops, std::uint64_t target, bool text,
                         TextEncoding encoding, std::optional<clock::Clock> clock,
                         marks::RichTextQueryState marks)
    : ops_(std::move(ops)),
      clock_(std::move(clock)),
      marks_(std::move(marks)),
      target_(target),
      text_(text),
      encoding_(encoding) {
  // With a head candidate already present, resolve treats the target as reached from the first
  // row. It inserts before the first row that holds a visible element, after the head, unless a
  // mark boundary there moves the spot.
  if (target == 0) candidates_.push_back(Candidate{ElemId::head(), ops_.pos(), std::nullopt});
}

void InsertQuery::boundary(const op::Op& op) {
  if (op.action != types::Action::Mark) return;
  if (!op.mark_name) {
    // A mark end closes the mark begun by the same actor's op one counter
    // before (counters start at 1, checked at load).
    const types::OpId begin(op.id.counter() - 1, op.id.actor());
    // Looks for the candidate recorded by this end's own begin, which exists only if that begin
    // had its expand flag set.
    const auto it = std::find_if(candidates_.begin(), candidates_.end(),
                                 [begin](const Candidate& c) { return c.boundary == begin; });
    if (it != candidates_.end()) {
      // Taking back from the begin's candidate onward also drops any candidate recorded after it,
      // so the spot falls back to where it was before the mark began.
      candidates_.erase(it, candidates_.end());
      return;
    }
    // An end whose begin left no candidate: if expand is set, nothing is recorded and the new
    // element stays before the end (inside); if clear, the push below puts it after the end row.
    if (op.expand) return;
  } else if (!op.expand) {
    // A begin with its expand flag clear records nothing, so the new element stays before it.
    return;
  }
  candidates_.push_back(Candidate{ElemId{op.id}, op.pos + 1, op.id});
}

std::expected<InsertPoint, AmbrelError> InsertQuery::resolve(std::uint64_t index) && {
  const clock::Clock* clock = clock_ ? &*clock_ : nullptr;
  // The target may already be met at the first row, e.g. target 0 with index 0.
  bool found = target_ <= index;
  // The width of the last visible element, not yet counted (a flag and a
  // number: GCC 12 misreads an optional number here as uninitialised).
  bool pending = false;
  std::uint64_t width = 0;
  std::vector<op::Op> held;          // visible marks passed once found
  // If no row is read, an answer that uses this points at the first row.
  std::uint64_t after = ops_.pos();  // the row after the last one read
  while (auto next = ops_.next()) {
    op::Op& op = *next;
    after = op.pos + 1;
    // Increments neither make an element nor bound a mark.
    if (op.action == types::Action::Increment) continue;
    const bool visible = op.scope_to_clock(clock);
    ElemId elem{op.id};
    if (!op.insert) {
      const auto* seq = std::get_if<types::KeyRef::Seq>(&op.key.v);
      if (seq == nullptr) {
        return std::unexpected(AmbrelError::invalid_op(text_ ? ambrel::types::ObjType::Text
                                                             : ambrel::types::ObjType::List));
      }
      elem = seq->elem;
    } else if (pending) {
      index += width;
      pending = false;
      found = target_ <= index;
    }
    if (found) {
      if (op.insert && candidates_.empty() && last_visible_) {
        // At the first insert past the target, the fallback spot is before this row, after the
        // last visible element.
        candidates_.push_back(Candidate{*last_visible_, op.pos, std::nullopt});
      }
      if (!candidates_.empty()) boundary(op);
      if (!visible) continue;
      if (op.action == types::Action::Mark) {
        // Visible marks past the target are held; at the end, only those before the winning row
        // join the marks in force.
        held.push_back(std::move(op));
        continue;
      }
      // The first visible op other than a mark after a candidate lies past the insertion point, so
      // the walk stops.
      if (!candidates_.empty()) break;
      continue;
    }
    if (!visible) continue;
    if (op.action != types::Action::Mark) {
      last_visible_ = elem;
      pending = true;
      width = text_ ? op_width(op, encoding_) : 1;
    }
    marks_.process(op);
  }
  // Counts the last element's width when the rows run out.
  if (pending) {
    index += width;
    found = target_ <= index;
  }
  if (found && !candidates_.empty()) {
    const Candidate& c = candidates_.back();
    for (const op::Op& m : held) {
      if (m.pos >= c.pos) break;
      marks_.process(m);
    }
    return InsertPoint{marks::MarkSet::from_query_state(marks_), c.pos, index, c.elem};
  }
  // The target is met only at the end of the rows: insert after the last row read, after the last
  // visible element.
  if (found && last_visible_) {
    return InsertPoint{marks::MarkSet::from_query_state(marks_), after, index, *last_visible_};
  }
  return std::unexpected(AmbrelError::invalid_index(static_cast<std::size_t>(target_)));
}

}  // namespace ambrel::op_set2::op_set::insert
