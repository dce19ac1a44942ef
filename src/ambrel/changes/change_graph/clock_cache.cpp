// The change graph's cache of clocks: storing, finding and renumbering.
#include "ambrel/changes/change_graph/clock_cache.hpp"

#include <algorithm>

#include "base/invariant.hpp"

namespace ambrel::change_graph {

// Probes linearly from the node's hashed start. The table is at most half full, so an empty slot
// always ends the probe for an absent node. The returned span points into entries_ and holds only
// until the next put.
std::optional<std::span<const ClockCache::Entry>> ClockCache::find(Node node) const noexcept {
  if (slots_.empty()) return std::nullopt;
  for (std::size_t i = start(node);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (s.node == kEmpty) return std::nullopt;
    if (s.node == node) return std::span<const Entry>(entries_.data() + s.at, s.len);
  }
}

// Returns the node's own slot, or else the empty slot where it would go. It needs a table that has
// at least one empty slot.
ClockCache::Slot* ClockCache::slot_of(Node node) noexcept {
  for (std::size_t i = start(node);; i = (i + 1) & (slots_.size() - 1)) {
    Slot& s = slots_[i];
    if (s.node == kEmpty || s.node == node) return &s;
  }
}

void ClockCache::put(Node node, std::span<const Entry> entries) {
  ULNO_ASSERT(node != kEmpty, "a cached clock's node is below 2^32 - 1");
  // Grows before probing, so the table stays at most half full. Example: 8 clocks in 16 slots; a
  // ninth gives 18 > 16, and grow(9) makes 32 slots.
  if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
  Slot* s = slot_of(node);
  // The smaller clock is written over the old run. The run's tail beyond the new length is counted
  // as unused.
  if (s->node == node && entries.size() <= s->len) {
    // Written over the clock cached before, the rest of its run unused.
    std::copy(entries.begin(), entries.end(), entries_.begin() + s->at);
    unused_ += s->len - entries.size();
    s->len = static_cast<std::uint32_t>(entries.size());
    return;
  }
  ULNO_ASSERT(entries_.size() + entries.size() < UINT32_MAX,
              "a clock cache holds fewer than 2^32 entries");
  // A node cached before leaves its whole old run unused. Only a new node adds to the count.
  if (s->node == node) {
    unused_ += s->len;
  } else {
    ++count_;
  }
  s->node = node;
  s->at = static_cast<std::uint32_t>(entries_.size());
  s->len = static_cast<std::uint32_t>(entries.size());
  entries_.insert(entries_.end(), entries.begin(), entries.end());
  // Squeezes once unused entries are at least as many as live ones. Example: with 10 entries of
  // which 5 are unused, 5 >= 5 squeezes.
  if (unused_ > 0 && unused_ >= entries_.size() - unused_) squeeze();
}

void ClockCache::reserve(std::size_t clocks) {
  if (2 * clocks > slots_.size()) grow(clocks);
}

void ClockCache::grow(std::size_t n) {
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  // Every live slot is placed again by its own hash in the larger table.
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  for (const Slot& s : old) {
    if (s.node != kEmpty) *slot_of(s.node) = s;
  }
}

void ClockCache::squeeze() {
  std::vector<Entry> kept;
  kept.reserve(entries_.size() - unused_);
  // Each slot's at is rewritten to its run's new offset in kept.
  for (Slot& s : slots_) {
    if (s.node == kEmpty) continue;
    const auto from = entries_.begin() + s.at;
    s.at = static_cast<std::uint32_t>(kept.size());
    kept.insert(kept.end(), from, from + s.len);
  }
  entries_ = std::move(kept);
  unused_ = 0;
}

void ClockCache::insert_actor(std::size_t at) noexcept {
  // Every entry, used or not: a clock's run stays ascending.
  for (Entry& e : entries_) {
    if (e.actor >= at) ++e.actor;
  }
}

void ClockCache::renumber_actors(std::span<const std::uint32_t> moved) noexcept {
  // Every entry, used or not, as insert_actor: the mapping keeps the order.
  for (Entry& e : entries_) e.actor = moved[e.actor];
}

void ClockCache::remove_actor(std::size_t at) noexcept {
  for (Slot& s : slots_) {
    if (s.node == kEmpty) continue;
    const auto first = entries_.begin() + s.at;
    const auto last = first + s.len;
    // remove_if keeps the order of the entries it keeps, so the run stays ascending. The removed
    // entries are left at the run's tail as unused entries.
    const auto kept = std::remove_if(first, last, [at](const Entry& e) { return e.actor == at; });
    for (auto it = first; it != kept; ++it) {
      if (it->actor > at) --it->actor;
    }
    const auto gone = static_cast<std::uint32_t>(last - kept);
    unused_ += gone;
    s.len -= gone;
  }
}

}  // namespace ambrel::change_graph
