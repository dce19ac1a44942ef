// The column layout parser behind Columns::parse2 and Columns::parse_each,
// as a template over what receives the logical columns, so that a receiver
// known at compile time (a change's field assignment) is inlined into it and
// no Column is built for it. The change parser also feeds it each column as
// the column list is read (LayoutChecks::AfterListRead).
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

#include "ambrel/storage_format/storage/columns.hpp"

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

}  // namespace layout_detail

// What the layout parser checks itself: everything, or only what a list
// read by raw_column::parse_each leaves open. The columns of such a list
// run back to back from 0, so each starts where the one before it ends and
// none ends past the list's total; and a word out of normal order fails the
// read itself, ahead of any layout error. Only a repeated word is left.
enum class LayoutChecks : std::uint8_t { All, AfterListRead };

// Groups raw columns one at a time; see the layout rules in columns.hpp.
// The open value column or group lives in plain members (a state tag, not a
// variant built and destroyed per column), and where the next column must
// start is kept as each column is taken.
template <class Sink, LayoutChecks kChecks = LayoutChecks::All>
class LayoutParser {
 public:
  // Over a column data area of `total` bytes.
  LayoutParser(std::uint64_t total, Sink& sink) noexcept requires(kChecks == LayoutChecks::All)
      : total_(total), sink_(&sink) {}
  // For the columns of a list as raw_column::parse_each reads them.
  explicit LayoutParser(Sink& sink) noexcept requires(kChecks == LayoutChecks::AfterListRead)
      : total_(UINT64_MAX), sink_(&sink) {}

  // The range is taken by reference, from the list in memory: a copy
  // passed in registers is spilled in halves and reloaded whole, which
  // stalls every field it is written to.
  // Inlined into its loop, as is take below: their results, returned
  // through memory, were stored in pieces and reloaded whole every column.
  [[gnu::always_inline]] std::expected<void, BadColumnLayout> add_column(ColumnSpec w,
                                                                         const Range& r) {
    // Checked once per column: closing the open column before taking this
    // one changes neither where it must start nor the column before it.
    if constexpr (kChecks == LayoutChecks::All) {
      if (any_ && r.start != next_start_) {
        return fail(BadColumnLayout::Kind::NonContiguousColumns);
      }
      if (r.end > total_) return fail(BadColumnLayout::Kind::DataOutOfRange);
      if (any_ && ColumnSpec(last_).normalize().word() > w.normalize().word()) {
        return fail(BadColumnLayout::Kind::OutOfOrder);
      }
    }
    if (any_) {
      if (last_ == w.word()) {
        return std::unexpected(
            BadColumnLayout(BadColumnLayout::Kind::DuplicateColumnSpecs, w.word()));
      }
    }
    if (auto step = take(w, r); !step) return step;
    any_ = true;
    last_ = w.word();
    return {};
  }

  void finish() {
    if (state_ == State::InValue) {
      finish_value();
    } else if (state_ == State::InGroup) {
      finish_group();
    }
  }

 private:
  enum class State : std::uint8_t { Ready, InValue, InGroup };

  static std::unexpected<BadColumnLayout> fail(BadColumnLayout::Kind k) {
    return std::unexpected(BadColumnLayout(k));
  }

  // Where the next column must start (only kept where it is checked).
  void ends_at(std::uint64_t end) noexcept {
    if constexpr (kChecks == LayoutChecks::All) next_start_ = end;
  }

  // Hands a complete column on; the next one starts where it ends.
  template <class C>
  void emit(C&& col) {
    ends_at(layout_detail::end_of(col));
    sink_->take(std::forward<C>(col));
  }

  // A value column (alone or in a group) with the metadata held in spec_
  // and meta_, and `value`.
  ValueColumn held_value(const Range& value) const noexcept {
    return ValueColumn{spec_, meta_, value};
  }

  void finish_value() {
    emit(held_value(layout_detail::empty_at(meta_.end)));
    state_ = State::Ready;
  }

  // Adds a group member and moves the next start to its end.
  template <class M>
  void add_member(M&& m) {
    const GroupMember& added = group_.members.emplace_back(GroupMember{std::forward<M>(m)});
    ends_at(added.range().end);
  }

  void finish_waiting() {
    if (!waiting_) return;
    add_member(held_value(layout_detail::empty_at(meta_.end)));
    waiting_ = false;
  }

  void finish_group() {
    finish_waiting();
    emit(std::move(group_));
    state_ = State::Ready;
  }

  [[gnu::always_inline]] std::expected<void, BadColumnLayout> take(ColumnSpec w, const Range& r) {
    const ColumnType type = w.type();
    if (state_ == State::InValue) {
      if (type == ColumnType::Value) {
        if ((spec_.word() ^ w.word()) >= 16) {
          return fail(BadColumnLayout::Kind::MismatchingValueMetadataId);
        }
        emit(held_value(r));
        state_ = State::Ready;
        return {};
      }
      finish_value();
    } else if (state_ == State::InGroup) {
      if (w.id() == group_.spec.id()) return take_member(w, type, r);
      finish_group();
    }
    // Ready.
    if (type == ColumnType::Group) {
      group_.spec = w;
      group_.count = r;
      group_.members.clear();
      waiting_ = false;
      state_ = State::InGroup;
      ends_at(r.end);
    } else if (type == ColumnType::ValueMetadata) {
      spec_ = w;
      meta_ = r;
      state_ = State::InValue;
      ends_at(r.end);
    } else if (type == ColumnType::Value) {
      return fail(BadColumnLayout::Kind::LoneRawValueColumn);
    } else {
      emit(SingleColumn{w, *layout_detail::simple_kind(type), r});
    }
    return {};
  }

  // A column of the open group's id.
  std::expected<void, BadColumnLayout> take_member(ColumnSpec w, ColumnType type, const Range& r) {
    if (waiting_) {
      if (type == ColumnType::Value) {
        add_member(held_value(r));
        waiting_ = false;
        return {};
      }
      finish_waiting();
    }
    if (type == ColumnType::Group) return fail(BadColumnLayout::Kind::NestedGroup);
    if (type == ColumnType::Value) return fail(BadColumnLayout::Kind::LoneRawValueColumn);
    if (type == ColumnType::ValueMetadata) {
      spec_ = w;
      meta_ = r;
      waiting_ = true;
      ends_at(r.end);
    } else {
      add_member(GroupMember::Single{*layout_detail::simple_kind(type), r});
    }
    return {};
  }

  std::uint64_t total_;
  Sink* sink_;
  bool any_ = false;              // a column came
  std::uint32_t last_ = 0;        // the last column's word, once one came
  std::uint64_t next_start_ = 0;  // where the next column must start, once one came
  State state_ = State::Ready;
  // The open value column's metadata, or the open group's member metadata
  // awaiting its values (waiting_).
  ColumnSpec spec_;
  Range meta_;
  bool waiting_ = false;
  GroupColumn group_;  // the open group; moved out when handed on
};

// Columns::parse_each for a receiver known at compile time (see above).
template <class Sink>
std::expected<void, BadColumnLayout> parse_layout(std::uint64_t data_len,
                                                  std::span<const raw_column::RawColumn> raw,
                                                  Sink& sink) {
  LayoutParser<Sink> p(data_len, sink);
  for (const raw_column::RawColumn& c : raw) {
    if (auto r = p.add_column(c.spec, c.data); !r) return std::unexpected(r.error());
  }
  p.finish();
  return {};
}

}  // namespace ambrel::storage::columns
