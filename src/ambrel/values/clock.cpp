/*
 * Converts between the dense and sparse sequence clocks and keeps sparse entries in step with
 * actor indices. The sparse code relies on entries_ being ascending by actor with each actor once.
 * gather sets up that order, and the insert and remove shifts keep it, because each moves every
 * later entry by the same amount.
 */
#include "ambrel/values/clock.hpp"

#include <algorithm>
#include <utility>

namespace ambrel::clock {

std::string SeqClock::debug() const {
  std::string out = "SeqClock([";
  for (std::size_t i = 0; i < seqs_.size(); ++i) {
    if (i > 0) out += ", ";
    // An entry of 0 shows as None, since a sequence number is never 0.
    out += seqs_[i] == 0 ? std::string("None") : "Some(" + std::to_string(seqs_[i]) + ")";
  }
  return out + "])";
}

void SeqClock::merge(const SparseSeqClock& other) noexcept {
  for (const SparseSeqClock::Entry& e : other.entries()) {
    if (e.actor >= seqs_.size()) break;  // ascending: the rest are past it too
    if (seqs_[e.actor] < e.seq) seqs_[e.actor] = e.seq;
  }
}

SparseSeqClock SparseSeqClock::gather(std::vector<Entry> entries) {
  // By actor, the greatest number first, so that the first of each actor
  // is the one kept.
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    return x.actor != y.actor ? x.actor < y.actor : x.seq > y.seq;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Example: {a3:1, a1:2, a3:0, a1:3} sorts to a1:3, a1:2, a3:1, a3:0. The loop keeps a1:3,
    // skips a1:2 as a repeat and skips a3:0 as empty, giving {a1:3, a3:1}. A 0 sorts last within
    // its actor, so dropping it never loses a real number.
    if (entries[i].seq == 0) continue;
    if (kept > 0 && entries[kept - 1].actor == entries[i].actor) continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
  entries.shrink_to_fit();
  SparseSeqClock out;
  out.entries_ = std::move(entries);
  return out;
}

SeqClock SparseSeqClock::dense(std::size_t actors) const {
  SeqClock out(actors);
  // include asserts each actor is below `actors`, which enforces the REQUIRES of dense.
  for (const Entry& e : entries_) out.include(e.actor, e.seq);
  return out;
}

void SparseSeqClock::insert_actor(std::size_t at) noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), at,
                             [](const Entry& e, std::size_t a) { return e.actor < a; });
  // lower_bound finds the first entry at or above `at`, and because entries ascend, every entry
  // from there on needs the +1.
  for (; it != entries_.end(); ++it) ++it->actor;
}

void SparseSeqClock::remove_actor(std::size_t at) noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), at,
                             [](const Entry& e, std::size_t a) { return e.actor < a; });
  // The removed actor's entry goes before the decrement, so no later entry can land on a lower
  // one's index. For example, {1, 2, 4} minus actor 2 becomes {1, 3}.
  if (it != entries_.end() && it->actor == at) it = entries_.erase(it);
  for (; it != entries_.end(); ++it) --it->actor;
}

}  // namespace ambrel::clock
