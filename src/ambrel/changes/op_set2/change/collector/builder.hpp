// The op store of one change being rebuilt. Ops reach a change in the
// order the operation-set walk meets them (by object and key), not in the
// change's order; a change chunk stores op i of the change, the op with
// counter start_op + i, at position i, and writes no op ids at all. So
// every op is placed by its slot, counter - start_op.
//
// A small change (at most 17 ops) keeps its ops in slots (slots.hpp) until
// it is finished. A large one owns a ProgressiveEncoder, which encodes each op as
// soon as every lower slot is encoded and parks the ops that arrive ahead
// of a gap; its memory then grows with the encoded columns, not with op
// records. Both stores give the same bytes.
//
// A second op for a slot (two rows with one id, or a delete whose id a row
// of another group holds) comes only from malformed bytes; the store
// records it, and finishing the change fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/changes/op_set2/change/collector/op_columns.hpp"
#include "ambrel/changes/op_set2/change/collector/slots.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"

namespace ambrel::op_set2::change::collector {

class ProgressiveEncoder {
 public:
  explicit ProgressiveEncoder(std::uint64_t expected) : expected_(expected) {}

  // The change's op count, fixed when it was made.
  std::uint64_t expected() const noexcept { return expected_; }

  // Places the op of `slot`: encoded at once when it is the next slot
  // (followed by every parked op that then follows without a gap, unless
  // the process's cancel flag is seen raised first: those stay parked, in
  // order), else parked.
  void add(op::OpBuilder&& op, std::uint64_t slot);
  // The same for a row of the operation set with `preds` as its preds:
  // encoded where it stands when it is the next slot; else made an op
  // (its key, value and mark name moved out of the row, the preds taken)
  // and parked.
  void add_row(op::Op& row, op::PredList& preds, std::uint64_t slot);

  // Finishing: appends every parked op in ascending slot order, passing
  // over slots that never received an op; false, with ops left parked, once
  // the process's cancel flag is seen raised (platform/cancel.hpp).
  [[nodiscard]] bool drain();

  // Whether a slot received two ops.
  bool duplicate() const noexcept { return duplicate_; }
  // The counter of the first op encoded; none before it.
  std::optional<std::uint64_t> first_counter() const noexcept { return first_counter_; }
  // The actor indexes the ops name (objects, elements, preds), repeats
  // possible.
  std::span<const std::uint32_t> named_actors() const noexcept { return named_; }
  OpColumns& columns() noexcept { return cols_; }

 private:
  struct Parked {
    std::uint64_t slot;
    op::OpBuilder op;
  };
  // The parked ops, a heap with the least slot on top, in blocks that never
  // move: a change whose ops come out of order (a map's rows come by key,
  // not by id) may park millions, and a heap in one array would copy them
  // all each time it grows, with no pause between.
  class ParkedHeap {
   public:
    bool empty() const noexcept { return size_ == 0; }
    const Parked& top() const noexcept { return blocks_.front().front(); }
    void push(Parked p);
    Parked pop();

   private:
    static constexpr std::size_t kBlock = 4096;
    Parked& at(std::size_t i) noexcept { return blocks_[i / kBlock][i % kBlock]; }
    std::vector<std::vector<Parked>> blocks_;  // each of kBlock room, the last partly filled
    std::size_t size_ = 0;
  };
  void append(op::OpBuilder&& op);
  // Notes the actors an op names (named_actors).
  void name(types::ObjId obj, const types::KeyRef& key, std::span<const types::OpId> preds);
  // Appends the parked ops that now follow without a gap.
  void append_ready();

  OpColumns cols_;
  std::vector<std::uint32_t> named_;
  ParkedHeap parked_;
  std::optional<std::uint64_t> first_counter_;
  std::uint64_t next_slot_ = 0;
  std::uint64_t expected_;
  bool duplicate_ = false;
};

// 24 bytes: one per change, so a long history holds many of them while
// its rows are walked. The author and seq the builders are sorted by are
// the records' (the collector reads them there at set-up); routing needs
// only the author, which a valid record keeps below the actor table's
// size, and a 32-bit op count (an op counter is below 2^32, so a count
// clamped to 2^32 - 1 still covers every counter past its start op). A
// large change's encoder lives in the collector's list of encoders.
struct ChangeBuilder {
  enum class Store : std::uint8_t { Slots, Progressive, Taken };
  using Encoders = std::vector<std::unique_ptr<ProgressiveEncoder>>;

  static constexpr std::uint32_t kMaxAuthor = UINT32_MAX;
  static constexpr std::uint32_t kMaxOpCount = UINT32_MAX;

  std::uint64_t start_op = 0;
  // The author's index in the actor table, kMaxAuthor for any index from
  // there up (such a record is refused, and no op names such an actor).
  std::uint32_t author = 0;
  // The change's op count, at most kMaxOpCount: the number of slots, or
  // the ops the progressive encoder expects; 0 once taken, so routing hands
  // it nothing more.
  std::uint32_t op_count = 0;
  union {
    std::uint32_t slot_begin = 0;  // Slots: its first slot in the collector's slot list
    // Progressive: its place in the collector's encoders, where the encoder
    // is made when the first op arrives.
    std::uint32_t encoder;
  };
  Store store = Store::Slots;
  bool duplicate = false;  // Slots: a slot received two ops

  // Slots: the collector's slot of the op with counter `ctr`.
  // REQUIRES: start_op <= ctr < start_op + op_count.
  std::size_t slot_of(std::uint64_t ctr) const noexcept {
    return slot_begin + static_cast<std::size_t>(ctr - start_op);
  }

  // Places an op of this change. `slots` and `encoders` are the
  // collector's. REQUIRES: start_op <= the op's counter < start_op +
  // op_count (routing checks it).
  void add(op::OpBuilder&& op, Slots& slots, Encoders& encoders);
  // Places a row of the operation set with `preds` as its preds (moved
  // out of both where an op must be made of them). The same requirement.
  void add_row(op::Op& row, op::PredList& preds, Slots& slots, Encoders& encoders);
};

}  // namespace ambrel::op_set2::change::collector
