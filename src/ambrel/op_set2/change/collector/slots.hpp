// The slots of the small changes (at most 17 ops each) that the change
// collector rebuilds: one slot per op a change's record claims, all changes'
// slots in one list reserved at set-up, filled as the ops arrive in any
// order, and written out column after column when the change is finished.
//
// A slot keeps what a change chunk stores of its op and nothing more (about
// a hundred bytes): text and bytes as views into the operation set's
// columns, which outlive the collector; the few bytes of a number inline;
// text or bytes an op owned (ops not made from rows) copied into the slots'
// own storage; the preds in one list shared by every slot.
//
// The columns written are those of op_columns.hpp, with change-local actor
// numbers given by a mapping from document actor index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/op_set2/op.hpp"
#include "ambrel/op_set2/op/op_builder.hpp"
#include "ambrel/op_set2/types.hpp"
#include "ambrel/storage/change/change_op_columns.hpp"

namespace ambrel::op_set2::change::collector {

using storage::change::change_op_columns::ChangeOpsColumns;

struct SlotOp {
  types::ObjId obj;
  types::ElemId elem;                 // the key, when it is an element
  std::string_view key;               // the key, when it is a map key
  std::string_view mark_name;         // when has_mark
  std::span<const std::uint8_t> raw;  // the value's bytes, unless they are inline
  std::uint64_t meta = 0;             // the value's metadata word
  std::size_t preds_at = 0;           // its first pred in the slots' pred list
  std::uint32_t pred_count = 0;
  std::uint32_t counter = 0;
  types::Action action = types::Action::Set;
  bool map_key = false;
  bool has_mark = false;
  bool insert = false;
  bool expand = false;
  std::uint8_t inline_len = 0;  // when not 0, the value's bytes are inline
  std::array<std::uint8_t, 10> inline_raw{};
};

class Slots {
 public:
  // `n` empty slots. An allocation failure throws std::bad_alloc. Only
  // their flags are written here: a slot's op is written when it is put.
  void resize(std::size_t n) {
    storage_ = std::make_unique_for_overwrite<RawSlot[]>(n);
    filled_.assign(n, 0);
  }
  std::size_t size() const noexcept { return filled_.size(); }
  // Whether slot `at` holds an op. REQUIRES: at < size().
  bool filled(std::size_t at) const noexcept { return filled_[at] != 0; }

  // Puts `op` into slot `at`, unless the slot is filled already (the op is
  // then dropped): whether it was put. REQUIRES: at < size().
  bool put(std::size_t at, op::OpBuilder&& op);
  // The same for a row of the operation set with its preds, read in place.
  bool put(std::size_t at, const op::Op& row, std::span<const types::OpId> preds);

  // REQUIRES: filled(at).
  const SlotOp& operator[](std::size_t at) const noexcept { return *slot(at); }

  // Calls f(actor index) for every actor the ops of slots [begin, end) name
  // besides their own ids: objects other than the root, elements other than
  // the head, preds.
  template <class F>
  void for_each_named_actor(std::size_t begin, std::size_t end, F&& f) const {
    for (std::size_t i = begin; i < end; ++i) {
      const SlotOp& op = *slot(i);
      if (!op.obj.is_root()) f(op.obj.id.actor());
      if (!op.map_key && !op.elem.is_head()) f(op.elem.id.actor());
      for (const types::OpId p : preds(op)) f(p.actor());
    }
  }

  // Writes the columns of the ops of slots [begin, end), in order, at the
  // end of `out`, each actor index as mapping[index], and empties those
  // slots. The ranges count from out's size at the call. `pred_scratch`
  // is room for the ops' preds, reused. It touches only those slots, so
  // calls on disjoint ranges, each with its own scratch, may run at once
  // (never beside put).
  // REQUIRES: those slots are filled; every actor index they name has a
  // number in `mapping`.
  ChangeOpsColumns write(std::size_t begin, std::size_t end,
                         std::span<const std::optional<std::uint32_t>> mapping,
                         std::vector<std::uint8_t>& out, std::vector<types::OpId>& pred_scratch);

 private:
  std::span<const types::OpId> preds(const SlotOp& op) const noexcept {
    return std::span(preds_).subspan(op.preds_at, op.pred_count);
  }
  // write for the one op of a change, the same bytes by a shorter road.
  ChangeOpsColumns write_one(const SlotOp& op,
                             std::span<const std::optional<std::uint32_t>> mapping,
                             std::vector<std::uint8_t>& out) const;
  // put from an OpBuilder or a row (the same fields by the same names).
  template <class Src>
  bool put_fields(std::size_t at, const Src& op, std::span<const types::OpId> preds);
  // A view of `s` that lives as long as the slots: borrowed text as it is,
  // owned text copied.
  std::string_view keep(const types::CowStr& s);

  // Room for one op, written only when the op is put.
  struct RawSlot {
    alignas(SlotOp) std::byte bytes[sizeof(SlotOp)];
  };
  SlotOp* slot(std::size_t at) const noexcept {
    return std::launder(reinterpret_cast<SlotOp*>(storage_[at].bytes));
  }

  std::unique_ptr<RawSlot[]> storage_;
  std::vector<std::uint8_t> filled_;  // per slot: whether it holds an op
  std::vector<types::OpId> preds_;
  std::deque<std::string> kept_;      // elements never move: views stay valid
  std::vector<std::uint8_t> number_;  // room for a value's bytes, reused
};

}  // namespace ambrel::op_set2::change::collector
