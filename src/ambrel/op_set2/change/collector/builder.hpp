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

#include "ambrel/op_set2/change/collector/op_columns.hpp"
#include "ambrel/op_set2/change/collector/slots.hpp"
#include "ambrel/op_set2/op.hpp"
#include "ambrel/op_set2/op/op_builder.hpp"

namespace ambrel::op_set2::change::collector {

class ProgressiveEncoder {
 public:
  explicit ProgressiveEncoder(std::uint64_t expected) : expected_(expected) {}

  // The change's op count, fixed when it was made.
  std::uint64_t expected() const noexcept { return expected_; }

  // Places the op of `slot`: encoded at once when it is the next slot
  // (followed by every parked op that then follows without a gap), else
  // parked.
  void add(op::OpBuilder&& op, std::uint64_t slot);
  // The same for a row of the operation set with `preds` as its preds:
  // encoded where it stands when it is the next slot; else made an op
  // (its key, value and mark name moved out of the row, the preds taken)
  // and parked.
  void add_row(op::Op& row, op::PredList& preds, std::uint64_t slot);

  // Finishing: appends every parked op in ascending slot order, passing
  // over slots that never received an op.
  void drain();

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
  void append(op::OpBuilder&& op);
  // Notes the actors an op names (named_actors).
  void name(types::ObjId obj, const types::KeyRef& key, std::span<const types::OpId> preds);
  // Appends the parked ops that now follow without a gap.
  void append_ready();
  Parked pop();

  OpColumns cols_;
  std::vector<std::uint32_t> named_;
  std::vector<Parked> parked_;  // a heap, least slot on top
  std::optional<std::uint64_t> first_counter_;
  std::uint64_t next_slot_ = 0;
  std::uint64_t expected_;
  bool duplicate_ = false;
};

struct ChangeBuilder {
  enum class Store : std::uint8_t { Slots, Progressive, Taken };

  Store store = Store::Slots;
  bool duplicate = false;  // Slots: a slot received two ops
  std::uint64_t author = 0;
  std::uint64_t seq = 0;
  std::size_t record = 0;  // the change's record in the collector's list
  std::uint64_t start_op = 0;
  // The change's op count: the number of slots, or the ops the progressive
  // encoder expects; 0 once taken, so routing hands it nothing more.
  std::uint64_t op_count = 0;
  std::size_t slot_begin = 0;  // Slots: its first slot in the collector's slot list
  // Progressive: made when the first op arrives.
  std::unique_ptr<ProgressiveEncoder> progressive;

  // Slots: the collector's slot of the op with counter `ctr`.
  // REQUIRES: start_op <= ctr < start_op + op_count.
  std::size_t slot_of(std::uint64_t ctr) const noexcept {
    return slot_begin + static_cast<std::size_t>(ctr - start_op);
  }

  // Places an op of this change. `slots` are the collector's.
  // REQUIRES: start_op <= the op's counter < start_op + op_count (routing
  // checks it).
  void add(op::OpBuilder&& op, Slots& slots);
  // Places a row of the operation set with `preds` as its preds (moved
  // out of both where an op must be made of them). The same requirement.
  void add_row(op::Op& row, op::PredList& preds, Slots& slots);
};

}  // namespace ambrel::op_set2::change::collector
