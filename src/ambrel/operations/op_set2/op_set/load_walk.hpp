// The load walk: every stored row is read once, strictly, in row order, and
// handed with each of its successor entries to the walk's consumers (the
// index builder; whoever else must see every row at load). After the walk
// the rows are trusted, so everything later readers rely on and stored
// bytes can break is checked here, and a failure ends the walk with its
// error:
//   - every cell of a row reads (OpIter's strict read, here a batch of rows
//     at a time through RowBatchIter); no row is a Delete (a delete is
//     stored only as the successor entries it adds); no op counter is 0
//     (counters start at 1, and rows are found by counter);
//   - objects come in ascending id order, the root first;
//   - within an object, keys are all map keys or all sequence elements; map
//     keys come in ascending byte order; an op on an element comes right
//     after the element's insert and the ops on it;
//   - within a group (one object and key; an insert's key is the element it
//     makes), ids ascend;
//   - every successor entry of a row is there, with a counter below 2^32
//     and an id above the row's own (a successor comes after its op).
// The walk also stops, Cancelled, once the process's cancel flag is raised
// (platform/cancel.hpp, polled every few thousand rows).
// Counts against column lengths and cell values against the actor table
// were checked when the columns were loaded (Columns::load).
//
// A consumer C takes, without virtual dispatch:
//   c.row(op, new_group)            each row; new_group when it starts a
//                                   group (the first row does)
//   c.succ(row_id, is_counter, id)  each successor entry of the row just
//                                   handed over, in stored order; is_counter
//                                   when the row holds a Counter
// Consumers are called in the order given; a consumer may move the value
// and mark name out of the row.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/row_batch.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::op_set::load_walk {

using op_iter::ReadOpError;

template <class C>
concept RowConsumer = requires(C& c, op::Op& op, bool flag, types::OpId id) {
  c.row(op, flag);
  c.succ(id, flag, id);
};

// The order checks of one row; the group test.
class RowOrder {
 public:
  // Whether `op` starts a new group, or the order it breaks.
  std::expected<bool, ReadOpError> check(const op::Op& op) {
    if (!started_ || op.obj != obj_) {
      if (started_ && op.obj < obj_)
        return std::unexpected(ReadOpError::out_of_order("objects not in ascending order"));
      obj_ = op.obj;
      kind_ = Kind::None;
      elem_.reset();
      group_ = false;
    }
    Group g;
    if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) {
      if (kind_ == Kind::Seq) return mixed();
      const std::string_view key = m->key.view();
      if (kind_ == Kind::Map && key < map_key_)
        return std::unexpected(ReadOpError::out_of_order("map keys not in ascending order"));
      kind_ = Kind::Map;
      map_key_ = key;
      g = Group{true, key, {}};
    } else {
      if (kind_ == Kind::Map) return mixed();
      kind_ = Kind::Seq;
      if (!op.insert) {
        const types::ElemId elem = std::get<types::KeyRef::Seq>(op.key.v).elem;
        if (!elem_ || elem != *elem_) {
          return std::unexpected(
              ReadOpError::out_of_order("an element's operations apart from its insert"));
        }
        g = Group{false, {}, elem};
      }
    }
    if (op.insert) {
      elem_ = types::ElemId{op.id};
      g = Group{false, {}, *elem_};
    }
    const bool fresh = !group_ || !(g == key_);
    if (!fresh && !(id_ < op.id)) {
      return std::unexpected(
          ReadOpError::out_of_order("operations of one key not in ascending id order"));
    }
    started_ = true;
    group_ = true;
    key_ = g;
    id_ = op.id;
    return fresh;
  }

 private:
  enum class Kind : std::uint8_t { None, Map, Seq };
  struct Group {
    bool map = false;
    std::string_view key;
    types::ElemId elem;
    friend bool operator==(const Group&, const Group&) = default;
  };

  static std::unexpected<ReadOpError> mixed() {
    return std::unexpected(ReadOpError::out_of_order("map and sequence keys in one object"));
  }

  bool started_ = false;
  types::ObjId obj_;
  Kind kind_ = Kind::None;
  std::string_view map_key_;
  std::optional<types::ElemId> elem_;  // the element of the object's last insert
  bool group_ = false;
  Group key_;
  types::OpId id_;
};

// Walks every row of `set` through the checks above and the consumers.
// The first failure is returned; the consumers are then abandoned.
template <RowConsumer... Consumers>
std::expected<void, ReadOpError> walk(const OpSet& set, Consumers&... consumers) {
  op_iter::RowBatchIter rows(set.cols(), op_iter::PosRange{0, set.len()});
  auto succ_ctr = set.cols().succ_ctr.iter();
  auto succ_actor = set.cols().succ_actor.iter();
  RowOrder order;
  op::Op op;
  for (std::uint64_t row = 0;; ++row) {
    if (ulno::platform::cancel_due(row)) return std::unexpected(ReadOpError::cancelled());
    auto next = rows.try_next_into(op);
    if (!next) return std::unexpected(std::move(next).error());
    if (!*next) return {};
    if (op.action == types::Action::Delete)
      return std::unexpected(ReadOpError::invalid_row("a delete stored as a row"));
    if (op.id.counter() == 0)
      return std::unexpected(ReadOpError::invalid_row("an operation counter of 0"));
    auto fresh = order.check(op);
    if (!fresh) return std::unexpected(std::move(fresh).error());
    const types::OpId id = op.id;
    const bool is_counter = std::holds_alternative<types::ScalarValue::Counter>(op.value.v);
    const std::uint64_t entries = op.succ_cursors.len;
    (consumers.row(op, *fresh), ...);
    // The entries of the rows lie back to back, so the two readers stand at
    // this row's first entry.
    for (std::uint64_t i = 0; i < entries; ++i) {
      std::optional<std::int64_t> ctr;
      if (!succ_ctr.next_into(ctr) || !ctr)
        return std::unexpected(ReadOpError::missing_value("succ_ctr"));
      std::optional<types::ActorIdx> actor;
      if (!succ_actor.next_into(actor) || !actor)
        return std::unexpected(ReadOpError::missing_value("succ_actor"));
      auto s = types::op_id::try_load(actor, ctr);
      if (!s) return std::unexpected(s.error());
      if (!(id < *s))
        return std::unexpected(ReadOpError::out_of_order("a successor before its operation"));
      (consumers.succ(id, is_counter, *s), ...);
    }
  }
}

}  // namespace ambrel::op_set2::op_set::load_walk
