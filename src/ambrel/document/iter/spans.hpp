// Span and mark diff: the ops of a text object read once, in sequence
// order, and cut into spans: runs of text that share one kind of change
// between two states (kept, added, removed) and one change of marks. Each
// span becomes one patch event (SpanDiff::log): a splice for added text, a
// sequence delete for removed text, a mark event for kept text whose marks
// changed. A map object inside a text (a block) is a span of its own.
//
// Positions are counted in the document's text encoding and are positions
// in the text of the after state: removed spans do not advance the index.
// An op that is not a string stands in the text as U+FFFC; a mark op has no
// width.
//
// Example, the letters a, b, c with b deleted between the two states:
//   Kept "a" at 0, Removed "b" at 1 (logged as a delete of 1 at 1),
//   Kept "c" at 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/operations/iter/tools.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"
#include "base/invariant.hpp"

namespace ambrel::iter::spans {

using marks::MarkSetRef;
using tools::ClockRange;
using tools::DiffKind;
using tools::PosRange;
using types::ObjId;
using types::OpId;
using types::TextEncoding;

// U+FFFC, the text of an op that is not a string.
inline constexpr std::string_view kObjectReplacement = "\xef\xbf\xbc";

// The change of the marks in force at one place between two states: no
// marks in either, marks only in the new state, only in the old, or in
// both. Holds the sets themselves (shared, never copied); a null handle
// stands for no marks, so a set held is never empty.
//
// The change list, worked out on demand, walks both sets by name:
//   only old:  (name, Null), unless the old value is Null
//   only new:  (name, new value), unless it is Null
//   both:      (name, new value), unless the values are equal
class MarkDiff {
 public:
  using Change = std::pair<const std::string*, const value::ScalarValue*>;

  MarkDiff() = default;  // no marks in either state
  MarkDiff(MarkSetRef old_set, MarkSetRef new_set)
      : old_(std::move(old_set)), new_(std::move(new_set)) {}

  // The diff of the sets two mark machines hold; an empty set counts as no
  // marks.
  static MarkDiff of(const MarkSetRef& old_set, const MarkSetRef& new_set);

  const MarkSetRef& old_set() const noexcept { return old_; }
  const MarkSetRef& new_set() const noexcept { return new_; }

  std::vector<Change> changes() const;

  // The change list as a set (a removed mark with the value Null); null
  // when nothing changed.
  MarkSetRef export_set() const;

  // Equal when both hold the same sets (by identity), else when their
  // change lists are equal.
  friend bool operator==(const MarkDiff& a, const MarkDiff& b);

 private:
  MarkSetRef old_;
  MarkSetRef new_;
};

struct SpanDiff {
  struct Text {
    MarkDiff marks;
    std::string text;
    std::size_t index = 0;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Block {
    OpId id;  // the map-making op
    std::size_t index = 0;
    bool expose = false;
    friend bool operator==(const Block&, const Block&) = default;
  };

  DiffKind kind = DiffKind::Kept;
  std::variant<Text, Block> v;

  // Records the span in `log` as an event of `obj`:
  //   kind      text span                          block
  //   Kept      mark(index, width, changed marks)  nothing
  //             when any changed, else nothing
  //   Added     splice(index, text, marks after)   insert of an empty map
  //   Removed   delete_seq(index, width)           delete_seq(index, width of U+FFFC)
  static void log(SpanDiff span, ObjId obj, patches::patch_log::PatchLog& log,
                  TextEncoding encoding);

  friend bool operator==(const SpanDiff&, const SpanDiff&) = default;
};

// The span being built and the position reached.
struct SpanState {
  struct Pending {
    DiffKind kind = DiffKind::Kept;
    MarkDiff marks;
    std::string text;
    std::size_t width = 0;
  };

  explicit SpanState(TextEncoding enc) noexcept : encoding(enc) {}

  // Appends `text` to the pending span of `kind`, first closing a pending
  // span of another kind or other marks (returned). A new span takes the
  // marks: Kept as they stand, Added the new set only, Removed none.
  std::optional<SpanDiff> push_str(DiffKind kind, std::string_view text);

  // Closes the pending span; none when there is none or it has no width.
  // The index moves past it unless it was removed.
  // REQUIRES: no block is waiting (a broken invariant otherwise).
  std::optional<SpanDiff> flush();

  // Back to the start of an object: no marks, nothing pending, index 0.
  void reset() {
    marks = MarkDiff();
    pending.reset();
    next_diff.reset();
    index = 0;
  }

  MarkDiff marks;                  // in force at the current row
  std::optional<Pending> pending;  // the span being built
  // A block waiting behind a text span that had to be returned first, with
  // its width.
  std::optional<std::pair<SpanDiff, std::size_t>> next_diff;
  std::size_t index = 0;  // where the next span starts
  TextEncoding encoding;
};

// The spans of one text object, then (shift_next) of the next ones.
//
// Rows: an Unshift (tools.hpp) whose items have the row's `action`,
//   `value` (an operation-set scalar) and `pos` (its row), for each row
//   visible in either state, in row order.
// Ids: nth(n) passes over n rows and yields the next row's OpId (optional);
//   set_end(end) makes `end` the end of its range.
// Infos: nth(n) likewise yields the next row's mark information, something
//   optional-like whose `name` is the optional name of a mark begin, a
//   view of text that stays in place while the spans are read (the names
//   are shared by where they lie, types::MarkNameCache); set_end as for
//   Ids.
// Ids and Infos are moved only when a row needs them.
template <class Rows, class Ids, class Infos>
class SpansDiff {
 public:
  // `rows` stands at its first row (its look-ahead filled); `ids` and
  // `infos` start at row `start`. `range` is the pair of states the row
  // reader compares.
  SpansDiff(Rows rows, Ids ids, Infos infos, ClockRange range, TextEncoding encoding,
            std::uint64_t start)
      : rows_(std::move(rows)),
        ids_(std::move(ids)),
        infos_(std::move(infos)),
        range_(std::move(range)),
        state_(encoding),
        ids_pos_(start),
        infos_pos_(start) {}

  // The next span; none when the object's rows are exhausted and nothing is
  // pending.
  std::optional<SpanDiff> next() {
    if (state_.next_diff) {
      auto [block, width] = std::move(*state_.next_diff);
      state_.next_diff.reset();
      if (block.kind != DiffKind::Removed) state_.index += width;
      return std::move(block);
    }
    for (;;) {
      auto row = rows_.next();
      if (!row) return state_.flush();
      const DiffKind kind = row->first;
      auto& item = row->second;
      using op_set2::types::Action;
      switch (item.action) {
        case Action::MakeMap: {
          const std::optional<OpId> id = read_id(item.pos);
          if (!id) continue;
          return block(kind, *id);
        }
        case Action::Set:
          if (const auto* s = std::get_if<op_set2::types::ScalarValue::Str>(&item.value.v)) {
            if (auto span = state_.push_str(kind, s->v.view())) return span;
            continue;
          }
          break;
        case Action::Delete:
        case Action::Increment:
          continue;
        case Action::Mark: {
          const std::optional<OpId> id = read_id(item.pos);
          if (!id) continue;
          mark(kind, *id, read_name(item.pos), item.value);
          continue;
        }
        default:
          break;
      }
      if (auto span = state_.push_str(kind, kObjectReplacement)) return span;
    }
  }

  // Moves on to the next text object's rows, which come after the current
  // ones: fresh mark machines and span state, then its first span.
  std::optional<SpanDiff> shift_next(PosRange range) {
    ids_.set_end(range.end);
    infos_.set_end(range.end);
    rows_.shift(range);
    before_ = marks::MarkStateMachine();
    after_ = marks::MarkStateMachine();
    state_.reset();
    return next();
  }

 private:
  // Moves a reader standing at row *at to `row` and reads it.
  template <class R>
  static auto read_at(R& r, std::uint64_t& at, std::uint64_t row) {
    ULNO_ASSERT(row >= at, "assertion failed: target >= self.pos()");
    auto out = r.nth(row - at);
    at = row + 1;
    return out;
  }

  std::optional<OpId> read_id(std::uint64_t row) {
    auto id = read_at(ids_, ids_pos_, row);
    if (!id) return std::nullopt;
    return OpId(*id);
  }

  std::optional<types::MarkName> read_name(std::uint64_t row) {
    auto info = read_at(infos_, infos_pos_, row);
    if (!info || !info->name) return std::nullopt;
    return names_.get(*info->name);
  }

  std::optional<SpanDiff> block(DiffKind kind, OpId id) {
    const auto* between = range_.as_between();
    const bool expose = between != nullptr && between->before.covers(id);
    const std::size_t width =
        kind == DiffKind::Removed ? 0 : state_.encoding.width(kObjectReplacement);
    ULNO_ASSERT(!state_.next_diff, "assertion failed: self.next_diff.is_none()");
    auto text = state_.flush();
    if (!text) {
      SpanDiff span{kind, SpanDiff::Block{id, state_.index, expose}};
      state_.index += width;
      return span;
    }
    state_.next_diff.emplace(SpanDiff{kind, SpanDiff::Block{id, state_.index, expose}}, width);
    return text;
  }

  // A mark begin (with a name) or end on the machines of the states the row
  // is visible in; the marks in force change from the next text on.
  void mark(DiffKind kind, OpId id, std::optional<types::MarkName> name,
            const op_set2::types::ScalarValue& value) {
    const bool before = kind != DiffKind::Added;
    const bool after = kind != DiffKind::Removed;
    if (name) {
      types::MarkData data{std::move(*name), value.to_owned()};
      if (before) {
        if (after) {
          before_.mark_begin(id, data);
        } else {
          before_.mark_begin(id, std::move(data));
        }
      }
      if (after) after_.mark_begin(id, std::move(data));
    } else {
      if (before) before_.mark_end(id);
      if (after) after_.mark_end(id);
    }
    ULNO_ASSERT(!state_.next_diff, "assertion failed: self.next_diff.is_none()");
    state_.marks = MarkDiff::of(before_.current(), after_.current());
  }

  Rows rows_;
  Ids ids_;
  Infos infos_;
  ClockRange range_;
  SpanState state_;
  marks::MarkStateMachine before_;
  marks::MarkStateMachine after_;
  // The mark names read, one per name.
  types::MarkNameCache names_;
  std::uint64_t ids_pos_;
  std::uint64_t infos_pos_;
};

}  // namespace ambrel::iter::spans
