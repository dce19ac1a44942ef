// The slots of the small changes (at most 17 ops each) that the change
// collector rebuilds: one slot per op a change's record claims, all changes'
// slots in one list reserved at set-up, filled as the ops arrive in any
// order, and written out column after column when the change is finished.
//
// A slot is a 32-bit reference to its op's record (its block's number and
// its offset there), or empty. The records are written back to back, in the
// order the ops arrive, into blocks that are released together with the
// slots: a record keeps what a
// change chunk stores of its op and nothing more, packed, mostly a dozen
// bytes or so for a keystroke (a slot of its own would take a hundred).
//
// Record (numbers unsigned LEB128):
//   action   1 byte, the Action's value
//   flags    1 byte: 01 insert, 02 expand, 04 map key, 08 mark name,
//            10 value by address, 20 key by address, 40 mark name by
//            address, 80 an object other than the root
//   object   counter, actor index                  (flag 80 only)
//   key      a map key as text (flag 04); else the element's counter and
//            actor index (the head: 0, 0)
//   meta     the value's metadata word
//   value    the value's bytes as text
//   preds    their count, then each pred's counter and actor index
//   mark     the mark name as text                 (flag 08 only)
// Text is its length, then its bytes; with its address flag, the length,
// then the 8-byte address of bytes that outlive the slots (a view of the
// operation set's columns longer than 16 bytes). Example, the insert of
// "a" after element (5, 0) into text (1, 0), without preds:
//   03 81  01 00  05 00  16  01 61  00
//
// The columns written are those of op_columns.hpp, with change-local actor
// numbers given by a mapping from document actor index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/storage_format/storage/change/change_op_columns.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/op_set2/types.hpp"

namespace ambrel::op_set2::change::collector {

using storage::change::change_op_columns::ChangeOpsColumns;

// One op read back from its slot; its text and bytes are views into the
// record or into the operation set's columns.
struct SlotOp {
  types::ObjId obj;
  types::ElemId elem;                 // the key, when it is an element
  std::string_view key;               // the key, when it is a map key
  std::string_view mark_name;         // when has_mark
  std::span<const std::uint8_t> raw;  // the value's bytes
  std::uint64_t meta = 0;             // the value's metadata word
  std::size_t preds_at = 0;           // its first pred in the reader's pred list
  std::size_t pred_count = 0;
  types::Action action = types::Action::Set;
  bool map_key = false;
  bool has_mark = false;
  bool insert = false;
  bool expand = false;
};

// The ops of one change read back from their slots, in slot order, with
// their preds in one list in op order: a writer's scratch room, reused.
struct SlotOps {
  std::vector<SlotOp> ops;
  std::vector<types::OpId> preds;

  std::span<const types::OpId> preds_of(const SlotOp& op) const noexcept {
    return std::span(preds).subspan(op.preds_at, op.pred_count);
  }

  // Calls f(actor index) for every actor the ops name besides their own
  // ids: objects other than the root, elements other than the head, preds.
  template <class F>
  void for_each_named_actor(F&& f) const {
    for (const SlotOp& op : ops) {
      if (!op.obj.is_root()) f(op.obj.id.actor());
      if (!op.map_key && !op.elem.is_head()) f(op.elem.id.actor());
      for (const types::OpId p : preds_of(op)) f(p.actor());
    }
  }

  // Writes the columns of the ops, in order, at the end of `out`, each
  // actor index as mapping[index]. The ranges count from out's size at the
  // call. REQUIRES: at least one op; every actor index the ops name has a
  // number in `mapping`.
  ChangeOpsColumns write(std::span<const std::optional<std::uint32_t>> mapping,
                         std::vector<std::uint8_t>& out) const;

 private:
  // write for the one op of a change, the same bytes by a shorter road.
  ChangeOpsColumns write_one(const SlotOp& op,
                             std::span<const std::optional<std::uint32_t>> mapping,
                             std::vector<std::uint8_t>& out) const;
};

class Slots {
 public:
  // What a slot holds at least: its reference (a filled one holds a record
  // besides).
  static constexpr std::size_t kRefBytes = sizeof(std::uint32_t);

  // `n` empty slots. An allocation failure throws std::bad_alloc.
  void resize(std::size_t n) { refs_.assign(n, kEmpty); }
  std::size_t size() const noexcept { return refs_.size(); }
  // Whether slot `at` holds an op. REQUIRES: at < size().
  bool filled(std::size_t at) const noexcept { return refs_[at] != kEmpty; }

  // Puts `op` into slot `at`, unless the slot is filled already (the op is
  // then dropped): whether it was put. An allocation failure throws
  // std::bad_alloc. REQUIRES: at < size().
  bool put(std::size_t at, op::OpBuilder&& op);
  // The same for a row of the operation set with its preds, read in place.
  bool put(std::size_t at, const op::Op& row, std::span<const types::OpId> preds);
  // The same for a delete of `key` in `obj` (no value, no mark name), as an
  // OpBuilder of those fields would put it.
  bool put_delete(std::size_t at, const types::ObjId& obj, const types::KeyRef& key,
                  std::span<const types::OpId> preds);

  // Reads the ops of slots [begin, end) into `out` (emptied first). It only
  // reads, so readers of different changes, each with its own `out`, may
  // run at once (never beside put). An allocation failure throws
  // std::bad_alloc. REQUIRES: those slots are filled.
  void read(std::size_t begin, std::size_t end, SlotOps& out) const;

 private:
  // put from an OpBuilder, a row or a delete (the same fields by the same
  // names).
  template <class Src>
  bool put_fields(std::size_t at, const Src& op, std::span<const types::OpId> preds);
  // At least `n` bytes of room after next_, in the current block or a new
  // one, at an offset a reference holds. More blocks than references can
  // name fail as an allocation does (std::bad_alloc).
  void reserve(std::size_t n);

  // A reference: the block's number times 2^16, plus the record's offset
  // in it. Every record starts in its block's first 2^16 bytes (a record
  // larger than a block gets a block of its own size, and later records
  // follow it there only while they start within those bytes).
  static constexpr unsigned kOffsetBits = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kOffsetBits;
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kMaxBlocks = (kEmpty >> kOffsetBits);  // below kEmpty's number

  const std::uint8_t* record(std::uint32_t ref) const noexcept {
    return blocks_[ref >> kOffsetBits].get() + (ref & (kBlock - 1));
  }

  std::vector<std::uint32_t> refs_;  // per slot: its record's reference, or kEmpty
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint8_t* next_ = nullptr;      // the current block's first free byte
  std::size_t offset_ = 0;            // next_'s offset in its block
  std::size_t left_ = 0;              // free bytes after next_
  std::vector<std::uint8_t> number_;  // room for a value's bytes, reused
};

}  // namespace ambrel::op_set2::change::collector
