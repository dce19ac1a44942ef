/*
 * Groups a chunk's raw columns, in stored order, into logical columns and checks their layout. The
 * logical columns are single columns, value columns pairing metadata with raw data, and groups of
 * a count column with members. Each column goes to a sink as soon as it is complete. The parser
 * holds one pending state: ready, an open value column, or an open group. A raw column that does
 * not continue the pending column closes it and is offered again. finish must run after the last
 * raw column to flush the pending column; parse2 collects the columns into a vector.
 */
#include "ambrel/storage/columns.hpp"

#include <optional>
#include <string>
#include <utility>

namespace ambrel::storage::columns {

namespace {

// An empty range where a missing value column would have started.
Range empty_at(std::uint64_t pos) noexcept {
  // A missing value column takes no bytes, so the next column must still start at pos.
  return Range{pos, pos};
}

// Groups raw columns one at a time; see the layout rules in columns.hpp.
class ColumnLayoutParser {
 public:
  ColumnLayoutParser(std::uint64_t total, ColumnSink& sink) noexcept
      : total_(total), sink_(&sink) {}

  // Each pass checks, in order, contiguity, the data bound, sort order and duplicates, then calls
  // take. AddAgain means take only closed a pending column and did not consume r, so the checks
  // run again in the new state.
  std::expected<void, BadColumnLayout> add_column(ColumnSpec w, Range r) {
    for (;;) {
      if (auto start = expected_start(); start && r.start != *start) {
        return fail(BadColumnLayout::Kind::NonContiguousColumns);
      }
      if (r.end > total_) return fail(BadColumnLayout::Kind::DataOutOfRange);
      if (last_) {
        // Order is compared on normalized words, so two specs that normalize alike pass here, and
        // only an exactly equal word is rejected as a duplicate.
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
    // Set only once r is taken, so the order check always compares with the last column accepted.
    last_ = w.word();
    return {};
  }

  // A pending value column is emitted with empty raw data, and a pending group with its open
  // member closed; in the ready state nothing happens.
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
    ColumnSpec spec;
    Range count;
    ulno::base::SmallVec<GroupMember, 2> members;
    std::optional<ValueColumn> waiting;  // member metadata awaiting its values
  };
  enum class Step { Taken, AddAgain };

  static std::unexpected<BadColumnLayout> fail(BadColumnLayout::Kind k) {
    return std::unexpected(BadColumnLayout(k));
  }

  // Where the next column must start; nothing when no column came yet.
  std::optional<std::uint64_t> expected_start() const noexcept {
    // Before any column, both this and last_end_ are empty, so the first column may start at any
    // offset.
    if (const auto* v = std::get_if<InValue>(&state_)) return v->meta.end;
    if (const auto* g = std::get_if<InGroup>(&state_)) {
      if (g->waiting) return g->waiting->meta.end;
      if (g->members.empty()) return g->count.end;
      return g->members.back().range().end;
    }
    return last_end_;
  }

  // Hands a complete column on; the next one starts where it ends. Inlined,
  // so the column is built once, in place, not copied through a stack
  // temporary.
  template <class C>
  [[gnu::always_inline]] void emit(C&& col) {
    Column c(Column::Variant(std::in_place_type<std::remove_cvref_t<C>>, std::forward<C>(col)));
    // The next column in the ready state must start where this one ends.
    last_end_ = c.range().end;
    sink_->column(std::move(c));
  }

  void finish_value(const InValue& v) {
    emit(ValueColumn{v.spec, v.meta, empty_at(v.meta.end)});
    state_ = Ready{};
  }

  static void finish_waiting(InGroup& g) {
    if (!g.waiting) return;
    // Metadata that was never followed by a value column gets an empty value range at its end.
    g.waiting->value = empty_at(g.waiting->meta.end);
    g.members.push_back(GroupMember{*g.waiting});
    g.waiting.reset();
  }

  void finish_group(InGroup& g) {
    finish_waiting(g);
    emit(GroupColumn{g.spec, g.count, std::move(g.members)});
    state_ = Ready{};
  }

  // Actor and Integer share RleInt. Value, ValueMetadata and Group give none, and callers
  // dereference the result only after ruling those three out.
  static std::optional<SimpleColKind> simple_kind(ColumnType t) noexcept {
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

  std::expected<Step, BadColumnLayout> take(ColumnSpec w, Range r) {
    const ColumnType type = w.type();
    if (auto* v = std::get_if<InValue>(&state_)) {
      if (type != ColumnType::Value) {
        finish_value(*v);
        return Step::AddAgain;
      }
      // The two words may differ only in their low 4 bits. Example: 37 and 38 XOR to 3 and pass;
      // 37 and 54 XOR to 19 and fail.
      if ((v->spec.word() ^ w.word()) >= 16) {
        return fail(BadColumnLayout::Kind::MismatchingValueMetadataId);
      }
      emit(ValueColumn{v->spec, v->meta, r});
      state_ = Ready{};
      return Step::Taken;
    }
    if (auto* g = std::get_if<InGroup>(&state_)) {
      // A column with another id ends the group and is offered again in the ready state.
      if (w.id() != g->spec.id()) {
        finish_group(*g);
        return Step::AddAgain;
      }
      if (g->waiting) {
        // Anything but a value column closes the waiting member with empty values, and the column
        // is offered again to the group.
        if (type != ColumnType::Value) {
          finish_waiting(*g);
          return Step::AddAgain;
        }
        g->waiting->value = r;
        g->members.push_back(GroupMember{*g->waiting});
        g->waiting.reset();
        return Step::Taken;
      }
      if (type == ColumnType::Group) return fail(BadColumnLayout::Kind::NestedGroup);
      if (type == ColumnType::Value) return fail(BadColumnLayout::Kind::LoneRawValueColumn);
      // Group metadata waits for a value column, which may follow directly.
      if (type == ColumnType::ValueMetadata) {
        g->waiting = ValueColumn{w, r, {}};
      } else {
        g->members.push_back(GroupMember{GroupMember::Single{*simple_kind(type), r}});
      }
      return Step::Taken;
    }
    // Ready.
    if (type == ColumnType::Group) {
      // Filled in place: a whole-state temporary would be copied through
      // the stack.
      InGroup& g = state_.emplace<InGroup>();
      g.spec = w;
      g.count = r;
    } else if (type == ColumnType::ValueMetadata) {
      InValue& v = state_.emplace<InValue>();
      v.spec = w;
      v.meta = r;
    } else if (type == ColumnType::Value) {
      // A raw value column is accepted only directly after its metadata.
      return fail(BadColumnLayout::Kind::LoneRawValueColumn);
    } else {
      emit(SingleColumn{w, *simple_kind(type), r});
    }
    return Step::Taken;
  }

  // The total data length; every column must end at or before it.
  std::uint64_t total_;
  ColumnSink* sink_;
  std::optional<std::uint64_t> last_end_;  // of the last column handed on
  // The raw spec word of the last accepted column, used for the order and duplicate checks.
  std::optional<std::uint32_t> last_;
  std::variant<Ready, InValue, InGroup> state_;
};

}  // namespace

std::string BadColumnLayout::message() const {
  switch (kind_) {
    case Kind::DuplicateColumnSpecs:
      return "duplicate column specifications: " + std::to_string(word_);
    case Kind::OutOfOrder:
      return "out of order columns";
    case Kind::NestedGroup:
      return "nested group";
    case Kind::LoneRawValueColumn:
      return "raw value column without metadata column";
    case Kind::MismatchingValueMetadataId:
      return "value metadata followed by value column with different column ID";
    case Kind::NonContiguousColumns:
      return "non contiguous columns";
    case Kind::DataOutOfRange:
      // This kind leaves the switch and takes the final return.
      break;
  }
  return "data out of range";
}

std::string BadColumnLayout::debug() const {
  switch (kind_) {
    case Kind::DuplicateColumnSpecs:
      return "DuplicateColumnSpecs(" + std::to_string(word_) + ")";
    case Kind::OutOfOrder:
      return "OutOfOrder";
    case Kind::NestedGroup:
      return "NestedGroup";
    case Kind::LoneRawValueColumn:
      return "LoneRawValueColumn";
    case Kind::MismatchingValueMetadataId:
      return "MismatchingValueMetadataId";
    case Kind::NonContiguousColumns:
      return "NonContiguousColumns";
    case Kind::DataOutOfRange:
      break;
  }
  return "DataOutOfRange";
}

std::expected<void, BadColumnLayout> Columns::parse_each(std::uint64_t data_len,
                                                         std::span<const raw_column::RawColumn> raw,
                                                         ColumnSink& sink) {
  ColumnLayoutParser p(data_len, sink);
  for (const raw_column::RawColumn& c : raw) {
    // On the first error the parse stops; columns already passed to the sink stay with it, and
    // finish is not called.
    if (auto r = p.add_column(c.spec, c.data); !r) return std::unexpected(r.error());
  }
  p.finish();
  return {};
}

std::expected<Columns, BadColumnLayout> Columns::parse2(
    std::uint64_t data_len, std::span<const raw_column::RawColumn> raw) {
  struct Keep final : ColumnSink {
    std::vector<Column> cols;
    void column(Column&& c) override { cols.push_back(std::move(c)); }
  } keep;
  // No more logical columns than raw ones, which are already in memory.
  keep.cols.reserve(raw.size());
  // Only columns from a complete, error-free parse are returned.
  if (auto r = parse_each(data_len, raw, keep); !r) return std::unexpected(r.error());
  return Columns(std::move(keep.cols));
}

}  // namespace ambrel::storage::columns
