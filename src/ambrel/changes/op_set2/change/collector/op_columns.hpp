// The fourteen operation columns of one change, encoded an op at a time as
// the ops arrive (the progressive encoder of a large change, builder.hpp).
// The bytes are those every writer of change chunks produces for the same
// ops.
//
//   column          word  encoding      value per op
//   object actor    01    rle actor     null for the root, else the object's actor
//   object counter  02    rle uint      null for the root, else its counter
//   key actor       11    rle actor     the element's actor; null for the head
//                                       and for a map key
//   key counter     13    delta         the element's counter (0 for the head);
//                                       null for a map key
//   key string      15    rle string    the map key; null for an element
//   insert          34    boolean       the insert flag
//   action          42    rle action    the action's column code
//   value meta      56    rle meta      the value's metadata word
//   value           57    raw           the value's bytes, back to back
//   pred count      70    rle uint      the number of preds
//   pred actor      71    rle actor     one per pred, in op and list order
//   pred counter    73    delta         one per pred
//   expand          94    boolean       the expand flag
//   mark name       A5    rle string    the mark name, or null
//
// Omitted (written as no bytes): a run-length or delta column whose values
// are all null, the expand column when every flag is false, the value
// column when no op has value bytes. The insert column is written whenever
// there is an op, even all false. A delta column's running value carries
// from item to item through the whole column (nulls leave it alone).
//
// Two writers give these bytes. Slots::write (slots.hpp) encodes a small
// change whose ops are all at hand, column after column, with change-local
// actor numbers (actor_mapper.hpp). OpColumns takes one op after another
// into one buffer per column, with document actor indexes, and renumbers
// the actor columns when it writes them out; a one-to-one renumbering keeps
// every run, so the bytes are those of writing the local numbers directly.
//
// Example, one root map op: key "a" set to Int 1, no preds, by the author:
//   15: 7F 01 61   34: 01   42: 7F 01   56: 7F 14   57: 01   70: 7F 00
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/storage_format/storage/change/change_op_columns.hpp"
#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/encoder.hpp"
#include "tressel/rle_state.hpp"
#include "tressel/run.hpp"

namespace ambrel::op_set2::change::collector {

using storage::change::change_op_columns::ChangeOpsColumns;
using storage::parse::Range;

class OpColumns {
 public:
  // Appends one op as the change's next.
  void append(const op::OpBuilder& op) { put(op, op.pred); }
  // Appends a row of the operation set as the change's next op, with
  // `preds` as its preds; its key, value and mark name are read where they
  // stand (borrowed text must outlive the next write, as appended text
  // does).
  void append(const op::Op& row, std::span<const types::OpId> preds) { put(row, preds); }

  // The number of ops appended.
  std::uint64_t len() const noexcept { return len_; }

  // Writes the columns at the end of `out`, in the order of the table,
  // actor indexes renumbered through `mapping` (indexed by document actor
  // index), and empties this encoder for the next change. The ranges count
  // from out's size at the call.
  // REQUIRES: every actor index appended has a number in `mapping`.
  ChangeOpsColumns write(std::vector<std::uint8_t>& out,
                         std::span<const std::optional<std::uint32_t>> mapping);

 private:
  // Each column holds back the run of equal items it is being fed (for
  // the ops of one change most columns repeat one value, or one
  // difference, op after op) and hands it to its encoder state whole when
  // another item comes: the state writes a run of n items as it writes n
  // single ones.
  template <class T>
  struct Rle {
    tressel::rle_state::RleState<T> state;
    std::vector<std::uint8_t> bytes;
    bool any = false;  // a value other than null was appended
    std::optional<T> last;
    std::uint64_t pending = 0;  // items equal to `last` not yet in the state
    void append(std::optional<T> v) {
      if (pending > 0 && tressel::same_item(v, last)) {
        ++pending;
        return;
      }
      put();
      any = any || v.has_value();
      last = std::move(v);
      pending = 1;
    }
    void put() {
      if (pending == 0) return;
      tressel::encoder::VecWriter<T> w(bytes);
      state.append_chunk(w, tressel::Run<T>{pending, std::move(last)});
      pending = 0;
    }
    void flush() {
      put();
      tressel::encoder::VecWriter<T> w(bytes);
      state.flush(w);
    }
  };
  struct Delta {
    tressel::delta::DeltaState state;
    std::vector<std::uint8_t> bytes;
    bool any = false;
    std::int64_t abs = 0;              // the running value, the pending items counted
    std::optional<std::int64_t> last;  // the pending difference; none: nulls
    std::uint64_t pending = 0;
    void append(std::optional<std::int64_t> v) {
      std::optional<std::int64_t> d;
      if (v) {
        // The difference wraps, as the column's running value does.
        d = static_cast<std::int64_t>(static_cast<std::uint64_t>(*v) -
                                      static_cast<std::uint64_t>(abs));
        abs = *v;
      }
      if (pending > 0 && d == last) {
        ++pending;
        return;
      }
      put();
      any = any || v.has_value();
      last = d;
      pending = 1;
    }
    void put() {
      if (pending == 0) return;
      tressel::encoder::VecWriter<std::int64_t> w(bytes);
      state.append_chunk(w, tressel::Run<std::int64_t>{pending, last});
      pending = 0;
    }
    void flush() {
      put();
      tressel::encoder::VecWriter<std::int64_t> w(bytes);
      state.flush(w);
    }
  };
  struct Flags {
    tressel::boolean::BooleanState state;
    std::vector<std::uint8_t> bytes;
    bool any = false;  // a true flag was appended
    void append(bool v) {
      any = any || v;
      tressel::encoder::VecWriter<bool> w(bytes);
      state.append(w, v);
    }
  };
  using Actor = Rle<types::ActorIdx>;

  // The fields every op has, from an OpBuilder or a row. O is one of the
  // two (explicitly instantiated in op_columns.cpp).
  template <class O>
  void put(const O& op, std::span<const types::OpId> preds);
  // The value's metadata item and raw bytes.
  void put_value(const types::ScalarValue& v);

  // A view of `s` that lives until the next write: borrowed text as it is,
  // owned text copied into this encoder first.
  std::string_view keep(const types::CowStr& s);
  // Writes an actor column renumbered; the range written.
  Range write_actors(Actor& col, std::vector<std::uint8_t>& out, std::size_t base,
                     std::span<const std::optional<std::uint32_t>> mapping);
  void clear();

  Actor obj_actor_;
  Rle<std::uint64_t> obj_ctr_;
  Actor key_actor_;
  Delta key_ctr_;
  Rle<std::string_view> key_str_;
  Flags insert_;
  Rle<types::Action> action_;
  Rle<meta::ValueMeta> value_meta_;
  std::vector<std::uint8_t> value_;
  Rle<std::uint64_t> pred_count_;
  Actor pred_actor_;
  Delta pred_ctr_;
  Flags expand_;
  Rle<std::string_view> mark_name_;
  std::uint64_t len_ = 0;
  // Owned key strings and mark names of the ops appended (a deque: its
  // elements never move, so views into them stay valid).
  std::deque<std::string> kept_;
  tressel::rle_state::RleState<types::ActorIdx> remap_;
};

}  // namespace ambrel::op_set2::change::collector
