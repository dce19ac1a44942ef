// The change graph's cache of clocks: per cached node, its clock in sparse
// form (the actors it names, ascending, each with its sequence number).
// Every clock's entries sit back to back in one array, and an
// open-addressing table, at most half full, finds a node's run of entries
// from the node's number: 12 bytes a slot and 8 an entry, where a hash map
// of clock objects took about 80 bytes a clock beyond its entries (a long
// history caches one clock per 16 changes, mostly of one or two entries).
//
// A clock stored again over a cached one is written over it when it fits
// there, else after the others; runs no table slot names any more are
// squeezed out once they are as many entries as the live ones.
//
// Example, node 15 cached as {actor 0: 16} and node 31 as {actor 0: 32,
// actor 1: 4}:
//   entries  [{0, 16}, {0, 32}, {1, 4}]
//   table    node 15 -> (at 0, 1 entry), node 31 -> (at 1, 2 entries)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ambrel/values/clock.hpp"

namespace ambrel::change_graph {

class ClockCache {
 public:
  using Node = std::uint32_t;
  using Entry = clock::SparseSeqClock::Entry;

 private:
  struct Slot {
    Node node = kEmpty;
    std::uint32_t at = 0;   // its first entry
    std::uint32_t len = 0;  // its number of entries
  };

 public:
  // Goes over the cached clocks in table order (no order a caller may rely
  // on), each as (node, its entries).
  class Iterator {
   public:
    using value_type = std::pair<Node, std::span<const Entry>>;
    using difference_type = std::ptrdiff_t;

    value_type operator*() const {
      return {at_->node, std::span<const Entry>(entries_ + at_->at, at_->len)};
    }
    Iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    friend class ClockCache;
    Iterator(const Slot* at, const Slot* end, const Entry* entries)
        : at_(at), end_(end), entries_(entries) {
      skip();
    }
    void skip() {
      while (at_ != end_ && at_->node == kEmpty) ++at_;
    }
    const Slot* at_;
    const Slot* end_;
    const Entry* entries_;
  };

  bool empty() const noexcept { return count_ == 0; }
  // The number of cached clocks.
  std::size_t size() const noexcept { return count_; }
  Iterator begin() const noexcept {
    return Iterator(slots_.data(), slots_.data() + slots_.size(), entries_.data());
  }
  Iterator end() const noexcept {
    const Slot* e = slots_.data() + slots_.size();
    return Iterator(e, e, entries_.data());
  }

  // The entries of the clock cached under `node`, if any.
  std::optional<std::span<const Entry>> find(Node node) const noexcept;
  // Caches `entries` (ascending by actor, each actor once) as the clock of
  // `node`, in place of any clock cached under it. REQUIRES: node < 2^32 - 1,
  // fewer than 2^32 entries in all, and `entries` not a view into this
  // cache.
  void put(Node node, std::span<const Entry> entries);
  // Room for `clocks` clocks without the table growing.
  void reserve(std::size_t clocks);

  // An actor inserted at index `at`: named actors at or above it move up.
  void insert_actor(std::size_t at) noexcept;
  // Actors inserted among the named ones: actor a becomes moved[a].
  // REQUIRES: moved ascending, an entry for every actor named.
  void renumber_actors(std::span<const std::uint32_t> moved) noexcept;
  // The actor at index `at` removed: its entries go, named actors above it
  // move down.
  void remove_actor(std::size_t at) noexcept;

 private:
  static constexpr Node kEmpty = UINT32_MAX;

  std::size_t start(Node node) const noexcept {
    // Cached nodes are mostly 16 apart: a multiplicative hash spreads them.
    return static_cast<std::size_t>((std::uint64_t{node} * 0x9E3779B97F4A7C15ull) >> 32) &
           (slots_.size() - 1);
  }
  Slot* slot_of(Node node) noexcept;
  // A table of at least twice `n` slots, every clock placed again.
  void grow(std::size_t n);
  // The entries no slot names dropped, the runs kept in table order.
  void squeeze();

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::size_t count_ = 0;
  std::size_t unused_ = 0;  // entries of runs no slot names
};

}  // namespace ambrel::change_graph
