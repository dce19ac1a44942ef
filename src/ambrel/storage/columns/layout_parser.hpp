// The column layout parser behind Columns::parse2 and Columns::parse_each,
// as a template over what receives the logical columns, so that a receiver
// known at compile time (a change's field assignment) is inlined into it and
// no Column is built for it.
//
// A receiver has `take(C&&)` for C = SingleColumn, ValueColumn and
// GroupColumn, called once per logical column in stored order. A group is
// handed on from the parser's own state: a receiver that keeps it moves it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "ambrel/storage/columns.hpp"

namespace ambrel::storage::columns {

namespace layout_detail {

// An empty range where a missing value column would have started.
inline Range empty_at(std::uint64_t pos) noexcept {
  return Range{pos, pos};
}

inline std::uint64_t end_of(const SingleColumn& c) noexcept {
  return c.range.end;
}
inline std::uint64_t end_of(const ValueColumn& c) noexcept {
  return c.range().end;
}
inline std::uint64_t end_of(const GroupColumn& g) noexcept {
  return g.members.empty() ? g.count.end : g.members.back().range().end;
}

inline std::optional<SimpleColKind> simple_kind(ColumnType t) noexcept {
  switch (t) {
    case ColumnType::Actor:
    case ColumnType::Integer:
      return SimpleColKind::RleInt;
    case ColumnType::DeltaInteger:
      return SimpleColKind::DeltaInt;
    case ColumnType::Boolean:
      return SimpleColKind::Boolean;
    case ColumnType::String:
      return SimpleColKind::String;
    default:
      return std::nullopt;
  }
}

// Groups raw columns one at a time; see the layout rules in columns.hpp.
template <class Sink>
class LayoutParser {
 public:
  LayoutParser(std::uint64_t total, Sink& sink) noexcept : total_(total), sink_(&sink) {}

  // The range is taken by reference, from the list in memory: a copy
  // passed in registers is spilled in halves and reloaded whole, which
  // stalls every field it is written to.
  // Inlined into its loop, as is take below: their results, returned
  // through memory, were stored in pieces and reloaded whole every column.
  [[gnu::always_inline]] std::expected<void, BadColumnLayout> add_column(ColumnSpec w,
                                                                         const Range& r) {
    for (;;) {
      if (auto start = expected_start(); start && r.start != *start) {
        return fail(BadColumnLayout::Kind::NonContiguousColumns);
      }
      if (r.end > total_) return fail(BadColumnLayout::Kind::DataOutOfRange);
      if (last_) {
        if (ColumnSpec(*last_).normalize().word() > w.normalize().word()) {
          return fail(BadColumnLayout::Kind::OutOfOrder);
        }
        if (*last_ == w.word()) {
          return std::unexpected(
              BadColumnLayout(BadColumnLayout::Kind::DuplicateColumnSpecs, w.word()));
        }
      }
      auto step = take(w, r);
      if (!step) return std::unexpected(step.error());
      if (*step == Step::Taken) break;
    }
    last_ = w.word();
    return {};
  }

  void finish() {
    if (auto* v = std::get_if<InValue>(&state_)) {
      finish_value(*v);
    } else if (auto* g = std::get_if<InGroup>(&state_)) {
      finish_group(*g);
    }
  }

 private:
  struct Ready {};
  struct InValue {
    ColumnSpec spec;
    Range meta;
  };
  struct InGroup {
    // User-provided, so that opening a group does not zero the members'
    // inline room.
    InGroup(ColumnSpec w, const Range& r) noexcept {
      col.spec = w;
      col.count = r;
    }
    GroupColumn col;
    std::optional<ValueColumn> waiting;  // member metadata awaiting its values
  };
  enum class Step { Taken, AddAgain };

  static std::unexpected<BadColumnLayout> fail(BadColumnLayout::Kind k) {
    return std::unexpected(BadColumnLayout(k));
  }

  // Where the next column must start; nothing when no column came yet.
  std::optional<std::uint64_t> expected_start() const noexcept {
    if (const auto* v = std::get_if<InValue>(&state_)) return v->meta.end;
    if (const auto* g = std::get_if<InGroup>(&state_)) {
      if (g->waiting) return g->waiting->meta.end;
      return end_of(g->col);
    }
    return last_end_;
  }

  // Hands a complete column on; the next one starts where it ends.
  template <class C>
  void emit(C&& col) {
    last_end_ = end_of(col);
    sink_->take(std::forward<C>(col));
  }

  void finish_value(const InValue& v) {
    emit(ValueColumn{v.spec, v.meta, empty_at(v.meta.end)});
    state_ = Ready{};
  }

  static void finish_waiting(InGroup& g) {
    if (!g.waiting) return;
    g.waiting->value = empty_at(g.waiting->meta.end);
    g.col.members.push_back(GroupMember{*g.waiting});
    g.waiting.reset();
  }

  void finish_group(InGroup& g) {
    finish_waiting(g);
    emit(std::move(g.col));
    state_ = Ready{};
  }

  [[gnu::always_inline]] std::expected<Step, BadColumnLayout> take(ColumnSpec w, const Range& r) {
    const ColumnType type = w.type();
    if (auto* v = std::get_if<InValue>(&state_)) {
      if (type != ColumnType::Value) {
        finish_value(*v);
        return Step::AddAgain;
      }
      if ((v->spec.word() ^ w.word()) >= 16) {
        return fail(BadColumnLayout::Kind::MismatchingValueMetadataId);
      }
      emit(ValueColumn{v->spec, v->meta, r});
      state_ = Ready{};
      return Step::Taken;
    }
    if (auto* g = std::get_if<InGroup>(&state_)) {
      if (w.id() != g->col.spec.id()) {
        finish_group(*g);
        return Step::AddAgain;
      }
      if (g->waiting) {
        if (type != ColumnType::Value) {
          finish_waiting(*g);
          return Step::AddAgain;
        }
        g->waiting->value = r;
        g->col.members.push_back(GroupMember{*g->waiting});
        g->waiting.reset();
        return Step::Taken;
      }
      if (type == ColumnType::Group) return fail(BadColumnLayout::Kind::NestedGroup);
      if (type == ColumnType::Value) return fail(BadColumnLayout::Kind::LoneRawValueColumn);
      if (type == ColumnType::ValueMetadata) {
        g->waiting = ValueColumn{w, r, {}};
      } else {
        g->col.members.push_back(GroupMember{GroupMember::Single{*simple_kind(type), r}});
      }
      return Step::Taken;
    }
    // Ready.
    if (type == ColumnType::Group) {
      // Built in place: a whole-state temporary would be copied through
      // the stack.
      state_.template emplace<InGroup>(w, r);
    } else if (type == ColumnType::ValueMetadata) {
      InValue& v = state_.template emplace<InValue>();
      v.spec = w;
      v.meta = r;
    } else if (type == ColumnType::Value) {
      return fail(BadColumnLayout::Kind::LoneRawValueColumn);
    } else {
      emit(SingleColumn{w, *simple_kind(type), r});
    }
    return Step::Taken;
  }

  std::uint64_t total_;
  Sink* sink_;
  std::optional<std::uint64_t> last_end_;  // of the last column handed on
  std::optional<std::uint32_t> last_;
  std::variant<Ready, InValue, InGroup> state_;
};

}  // namespace layout_detail

// Columns::parse_each for a receiver known at compile time (see above).
template <class Sink>
std::expected<void, BadColumnLayout> parse_layout(std::uint64_t data_len,
                                                  std::span<const raw_column::RawColumn> raw,
                                                  Sink& sink) {
  layout_detail::LayoutParser<Sink> p(data_len, sink);
  for (const raw_column::RawColumn& c : raw) {
    if (auto r = p.add_column(c.spec, c.data); !r) return std::unexpected(r.error());
  }
  p.finish();
  return {};
}

}  // namespace ambrel::storage::columns
