// SuccIndex: the successors that a batch's ops give one another, found by
// the id of the op they succeed (a new op of the batch or a row already in
// the set).
//
// Two stores:
//   listed  one entry per predecessor an op names (an overwrite, an
//           increment with its amount, a delete of other ops than the
//           element it is keyed by), sorted by the predecessor, the entries
//           of one predecessor in the order the ops gave them
//   runs    runs of deletes (change_op.hpp): deletes by consecutive ids of
//           neighbouring elements, each keyed by the element it deletes
//           and naming it as its one predecessor, held as one entry for
//           the whole run, however long. A select-all delete of a paste of
//           millions of characters is one entry.
// An op's successors are those of both stores, merged by id (SuccRange).
//
// A run covers the element counters lo to lo + len - 1 of one actor; the
// delete of element lo + i is succ + i when the run went up the elements,
// succ - i when it went down them (a backspace held down). Example: deletes
// 20@b, 21@b, 22@b of elements 7@a, 6@a, 5@a are the run {actor a, lo 5,
// len 3, succ 22@b, down}: element 6@a's successor is 21@b.
//
// Runs are found by binary search: runs of one actor that overlap (two
// writers deleting the same text) are held as runs of one delete each, so
// that the runs covering an element are neighbours in the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op {

// A successor that another op of the batch gives an op: its id, and the
// amount when it increments this op's counter (none for an op that
// overwrites or deletes).
struct SuccEntry {
  types::OpId id;
  std::optional<std::int64_t> inc;
  friend bool operator==(const SuccEntry&, const SuccEntry&) = default;
};

// A run of deletes by the elements it deletes (see above), in object `obj`
// (as the batch's ops number objects).
struct DeleteRun {
  std::uint32_t actor = 0;
  std::uint32_t lo = 0;
  std::uint32_t len = 0;
  types::OpId succ;
  std::uint32_t obj = 0;
  bool down = false;

  std::uint32_t hi() const noexcept { return lo + (len - 1); }
  // The delete of element `counter`. REQUIRES: lo <= counter <= hi().
  types::OpId delete_of(std::uint32_t counter) const noexcept {
    const std::uint32_t i = counter - lo;
    return types::OpId(down ? succ.counter() - i : succ.counter() + i, succ.actor());
  }
};

// The successors of one op: its listed entries and the deletes of the runs
// covering it, the two lists merged by id (the listed ones keep their
// order). Borrowed from the index; a forward range of SuccEntry values.
class SuccRange {
 public:
  class iterator {
   public:
    using value_type = SuccEntry;
    using reference = SuccEntry;  // by value: run entries are made when read
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    SuccEntry operator*() const noexcept {
      if (take_listed()) return listed_[i_];
      return SuccEntry{runs_[j_].delete_of(counter_), std::nullopt};
    }
    // For `it->id`: the entry held by value.
    struct Arrow {
      SuccEntry entry;
      const SuccEntry* operator->() const noexcept { return &entry; }
    };
    Arrow operator->() const noexcept { return Arrow{**this}; }
    iterator& operator++() noexcept {
      if (take_listed()) {
        ++i_;
      } else {
        ++j_;
      }
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.i_ == b.i_ && a.j_ == b.j_;
    }

   private:
    friend class SuccRange;
    iterator(std::span<const SuccEntry> listed, std::span<const DeleteRun> runs,
             std::uint32_t counter, std::size_t i, std::size_t j) noexcept
        : listed_(listed), runs_(runs), counter_(counter), i_(i), j_(j) {}
    bool take_listed() const noexcept {
      if (j_ == runs_.size()) return true;
      if (i_ == listed_.size()) return false;
      return listed_[i_].id < runs_[j_].delete_of(counter_);
    }

    std::span<const SuccEntry> listed_;
    std::span<const DeleteRun> runs_;
    std::uint32_t counter_ = 0;
    std::size_t i_ = 0;
    std::size_t j_ = 0;
  };

  SuccRange() = default;
  // `runs` all cover the element with counter `counter`.
  SuccRange(std::span<const SuccEntry> listed, std::span<const DeleteRun> runs,
            std::uint32_t counter) noexcept
      : listed_(listed), runs_(runs), counter_(counter) {}

  iterator begin() const noexcept { return {listed_, runs_, counter_, 0, 0}; }
  iterator end() const noexcept { return {listed_, runs_, counter_, listed_.size(), runs_.size()}; }
  std::size_t size() const noexcept { return listed_.size() + runs_.size(); }
  bool empty() const noexcept { return size() == 0; }

 private:
  std::span<const SuccEntry> listed_;
  std::span<const DeleteRun> runs_;
  std::uint32_t counter_ = 0;
};

class SuccIndex {
 public:
  // Builds the index: `keys[k]` is the predecessor `entries[k]` succeeds,
  // in the order the ops gave them; `runs` in any order. Takes both lists
  // (sorted in place) and the runs. Call once, before any lookup.
  void build(std::vector<types::OpId> keys, std::vector<SuccEntry> entries,
             std::vector<DeleteRun> runs);

  // The entries of both stores, a run's deletes each counted.
  std::uint64_t entries() const noexcept { return count_; }
  // The successors of `id`.
  SuccRange of(types::OpId id) const noexcept;
  // The listed successors of `id`, to change their amounts in place.
  std::span<SuccEntry> listed_of(types::OpId id) noexcept;
  // The runs that delete element `id`.
  std::span<const DeleteRun> runs_of(types::OpId id) const noexcept {
    if (runs_.empty()) return {};
    return find_runs(id);
  }

 private:
  std::span<const DeleteRun> find_runs(types::OpId id) const noexcept;

  std::vector<types::OpId> keys_;
  std::vector<SuccEntry> entries_;
  // By actor, then lo, then the delete of lo. Two runs share an element
  // only when both are one delete long.
  std::vector<DeleteRun> runs_;
  // Each run's last element, actor first (actor << 32 | hi), for the
  // search: they rise as the runs go.
  std::vector<std::uint64_t> run_ends_;
  std::uint64_t count_ = 0;
};

}  // namespace ambrel::op_set2::op
