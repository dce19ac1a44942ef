// A state of the document counted in ops: one entry per actor index, the
// greatest op counter of that actor in the state (0 when none). An op is in
// the state when the clock covers it. Readers that hold no clock read the
// current state.
//
// The change graph computes clocks by walking its dependency edges in
// changes (SeqClock, below), then turns the sequence numbers it finds into
// op counters through each change's last op (change_graph.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/types.hpp"
#include "base/invariant.hpp"

namespace ambrel::clock {

struct Clock {
  std::vector<std::uint32_t> entries;

  // Whether the entry of id's actor is at least id's counter.
  // REQUIRES: the actor index is below the number of entries.
  bool covers(types::OpId id) const {
    ULNO_ASSERT(id.actor() < entries.size(), "clock has no entry for the actor index");
    return entries[id.actor()] >= id.counter();
  }

  // Covers every op of `actor` (its entry becomes 2^32 - 1).
  // REQUIRES: actor < entries.size().
  void cover_actor(std::size_t actor) {
    ULNO_ASSERT(actor < entries.size(), "clock has no entry for the actor index");
    entries[actor] = UINT32_MAX;
  }

  friend bool operator==(const Clock&, const Clock&) = default;
};

// A history counted in changes: one entry per actor index, the greatest
// sequence number of that actor's changes in the history, 0 for none (a
// sequence number is never 0).
class SeqClock {
 public:
  SeqClock() = default;
  // One empty entry per actor.
  explicit SeqClock(std::size_t actors) : seqs_(actors, 0) {}

  std::size_t size() const noexcept { return seqs_.size(); }
  // The entry of `actor`, 0 for none. REQUIRES: actor < size().
  std::uint32_t get(std::size_t actor) const noexcept { return seqs_[actor]; }
  const std::vector<std::uint32_t>& entries() const noexcept { return seqs_; }

  // Raises the entry of `actor` to `seq`. REQUIRES: actor < size().
  void include(std::size_t actor, std::uint32_t seq) {
    ULNO_ASSERT(actor < seqs_.size(), "sequence clock has no entry for the actor index");
    if (seqs_[actor] < seq) seqs_[actor] = seq;
  }
  // Each entry below the shorter length becomes the greater of the two;
  // entries past it are left as they are.
  void merge(const SeqClock& other) noexcept {
    const std::size_t n = seqs_.size() < other.seqs_.size() ? seqs_.size() : other.seqs_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (seqs_[i] < other.seqs_[i]) seqs_[i] = other.seqs_[i];
    }
  }
  // An empty entry at `at`, later entries move up. REQUIRES: at <= size().
  void insert_actor(std::size_t at) {
    ULNO_ASSERT(at <= seqs_.size(), "assertion failed: index <= len");
    seqs_.insert(seqs_.begin() + static_cast<std::ptrdiff_t>(at), 0);
  }
  // Drops the entry at `at`, later entries move down. REQUIRES: at < size().
  void remove_actor(std::size_t at) {
    ULNO_ASSERT(at < seqs_.size(), "assertion failed: index < len");
    seqs_.erase(seqs_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::string debug() const;  // SeqClock([Some(3), None])
  friend bool operator==(const SeqClock&, const SeqClock&) = default;

 private:
  std::vector<std::uint32_t> seqs_;
};

}  // namespace ambrel::clock
