// A state of the document counted in ops: one entry per actor index, the
// greatest op counter of that actor in the state (0 when none). An op is in
// the state when the clock covers it. Readers that hold no clock read the
// current state.
//
// The change graph computes clocks by walking its dependency edges in
// changes (SeqClock, below), then turns the sequence numbers it finds into
// op counters through each change's last op (change_graph.hpp). The clocks
// it caches keep only the actors they name (SparseSeqClock): a document of
// many concurrent actors would otherwise hold one entry per actor in every
// cached clock, its memory growing with the square of the actors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ambrel/values/types.hpp"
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

class SparseSeqClock;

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
  // The same for a sparse clock: its entries for actors past size() are
  // left out.
  void merge(const SparseSeqClock& other) noexcept;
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

// A SeqClock without its empty entries: the actors it names, ascending by
// actor index, each with its sequence number. Its length (the number of
// actors) is its owner's to know. Example: SeqClock([None, Some(3), None,
// Some(1)]) is {actor 1: 3, actor 3: 1}.
class SparseSeqClock {
 public:
  struct Entry {
    std::uint32_t actor = 0;
    std::uint32_t seq = 0;  // never 0
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  SparseSeqClock() = default;
  // From entries in any order, an actor any number of times (its greatest
  // sequence number is kept); entries of sequence number 0 name nothing.
  static SparseSeqClock gather(std::vector<Entry> entries);

  std::span<const Entry> entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  // The full form, one entry per actor. REQUIRES: every actor named is
  // below `actors`.
  SeqClock dense(std::size_t actors) const;

  // An actor inserted at index `at`: named actors at or above it move up.
  void insert_actor(std::size_t at) noexcept;
  // The actor at index `at` removed: its entry goes, named actors above it
  // move down.
  void remove_actor(std::size_t at) noexcept;

  friend bool operator==(const SparseSeqClock&, const SparseSeqClock&) = default;

 private:
  std::vector<Entry> entries_;  // ascending actor, each once
};

}  // namespace ambrel::clock
