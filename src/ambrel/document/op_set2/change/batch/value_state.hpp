// ValueState: one key of an object followed through a batch (a map key, or
// a sequence element in the sequence walk): the value a reader saw there
// before the batch and the value a reader sees after it, fed the key's ops
// in id order, existing and new interleaved. For a map key, map_flush turns
// the difference into patch events. It also carries the marks in force
// along the walk, before the batch and after it.
//
// Records borrow their values from the rows and the batch's arena
// (neither changes while an object is walked) and are hydrated only when
// an event reports them.
//
// map_flush, by the two records (b before, a after):
//   b    a                              event
//   -    -                              nothing
//   -    a                              put_map(a), conflict a.conflict
//   b    -, b resurfaced                put_map(b) exposed, conflict b.conflict
//   b overwritten, -, not resurfaced    delete_map
//   b not overwritten, -, not resurf.   nothing
//   b    a, b.id < a.id                 put_map(a), conflict (a.conflict and
//                                       not b.conflict) or not b.overwritten
//   b    a, a.id < b.id                 flag_conflict, unless b.conflict
//   b    a, same id                     increment_map by n(a) - n(b), unless 0
// where n is a counter's current value, the number of an Int, Uint or
// Timestamp, and 0 for anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/values/hydrate.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/op_set2/types/op_type.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change::batch {

using ambrel::types::ObjId;
using ambrel::types::TextEncoding;
using types::OpId;
using types::ValueRef;

// A value at a key, with the op that supplied it.
struct ValueRecord {
  ValueRef value;           // borrowed
  std::uint64_t added = 0;  // increments added to a counter's current value
  OpId id;
  bool overwritten = false;  // visible before, given a non-increment successor
  bool conflict = false;     // another value stays visible beside it
  bool resurfaced = false;   // the winner before is gone and this one shows

  // The value as a patch carries it (a counter started at its value, with
  // `added` on its current value).
  hydrate::Value hydrate(TextEncoding encoding) const;
  // n() of the table above (sums wrap at 64 bits).
  std::int64_t number() const noexcept;
};

// The value of an op or a row, its scalar borrowed from it: the type of the
// object a make op makes, else its scalar.
ValueRef borrow_value(types::Action action, const types::ScalarValue& value);

class ValueState {
 public:
  // With `marks` false the mark machines are left alone: they stay empty
  // (only a walk that records events reads them). Nothing here takes
  // memory (a machine does once a mark is in force), so nothing here can
  // be refused.
  ValueState(ObjId obj, bool text, TextEncoding encoding, bool marks = true) noexcept
      : obj_(obj), text_(text), marks_(marks), encoding_(encoding) {}

  // The key under walk: a map key (borrowed from a row or an op of the
  // batch), a sequence element, or nothing.
  void set_map_key(std::string_view key) noexcept { key_ = Key{Key::Map, key}; }
  void set_element() noexcept { key_ = Key{Key::Element, {}}; }
  bool is_map_key(std::string_view key) const noexcept {
    return key_.kind == Key::Map && key_.map == key;
  }
  bool has_key() const noexcept { return key_.kind != Key::None; }
  bool has_element() const noexcept { return key_.kind == Key::Element; }
  // Leaves no key; whether there was an element.
  bool take_element() noexcept {
    const bool was = key_.kind == Key::Element;
    key_ = Key{};
    return was;
  }

  // An existing op that was visible before the batch, `overwritten` when
  // the batch gives it a successor that is not an increment of it: it
  // replaces `before` (conflict when the record it replaces was not
  // overwritten), except that an overwritten op met while `before` holds a
  // value that is not overwritten only marks that value resurfaced.
  void record_existing(ValueRef value, OpId id, bool overwritten);

  // A new op of the batch: a Delete changes nothing here; a Mark goes to
  // the marks after (when they are followed); an Increment adds its amount to `after` when `after`
  // (or else a surviving `before`, copied into `after`) is one of its
  // preds; any other op that no successor in the batch overwrites becomes
  // `after` (conflict when the record it replaces was not overwritten).
  void process_change_op(const op::ChangeOp& op, const op::BatchOps& batch);

  // Reports the key's change (only for a map key) into `log`, unless it is
  // null, and leaves no records and no key.
  void map_flush(patches::patch_log::PatchLog* log);

  std::optional<ValueRecord>& before() noexcept { return before_; }
  std::optional<ValueRecord>& after() noexcept { return after_; }
  // Whether the mark machines follow the walk.
  bool follows_marks() const noexcept { return marks_; }
  marks::MarkStateMachine& marks_before() noexcept { return marks_before_; }
  marks::MarkStateMachine& marks_after() noexcept { return marks_after_; }
  ObjId obj() const noexcept { return obj_; }
  bool text() const noexcept { return text_; }
  TextEncoding encoding() const noexcept { return encoding_; }

 private:
  struct Key {
    enum Kind : std::uint8_t { None, Map, Element } kind = None;
    std::string_view map;
  };

  std::optional<ValueRecord> before_;
  std::optional<ValueRecord> after_;
  marks::MarkStateMachine marks_before_;
  marks::MarkStateMachine marks_after_;
  Key key_;
  ObjId obj_;
  bool text_;
  bool marks_;
  TextEncoding encoding_;
};

}  // namespace ambrel::op_set2::change::batch
