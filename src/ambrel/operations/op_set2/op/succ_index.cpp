// Building the successor index and finding an op's successors in it.
#include "ambrel/operations/op_set2/op/succ_index.hpp"

#include <algorithm>
#include <numeric>

namespace ambrel::op_set2::op {

namespace {

// A run's first or last element, actor first: runs of one actor are
// ordered by their counters.
std::uint64_t place(std::uint32_t actor, std::uint32_t counter) noexcept {
  return std::uint64_t{actor} << 32 | counter;
}

// The order the runs are held in.
bool run_before(const DeleteRun& a, const DeleteRun& b) noexcept {
  const std::uint64_t x = place(a.actor, a.lo);
  const std::uint64_t y = place(b.actor, b.lo);
  return x != y ? x < y : a.succ < b.succ;
}

// Runs that overlap another of their actor's become runs of one delete
// each. REQUIRES: `runs` is in run_before order.
void split_overlaps(std::vector<DeleteRun>& runs) {
  const std::size_t n = runs.size();
  std::vector<bool> overlaps(n, false);
  bool any = false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Sorted by lo, a run overlaps a later one if and only if it reaches
    // the next one's first element.
    if (runs[i].actor == runs[i + 1].actor && runs[i].hi() >= runs[i + 1].lo) {
      overlaps[i] = true;
      any = true;
    }
  }
  for (std::size_t i = 1, reach = 0; i < n; ++i) {
    // `reach`: the run before i that reaches furthest in its actor's.
    if (runs[i].actor != runs[i - 1].actor) {
      reach = i;
      continue;
    }
    if (runs[i].lo <= runs[reach].hi()) {
      overlaps[i] = true;
      any = true;
    }
    if (runs[i].hi() > runs[reach].hi()) reach = i;
  }
  if (!any) return;
  std::vector<DeleteRun> out;
  for (std::size_t i = 0; i < n; ++i) {
    const DeleteRun& r = runs[i];
    if (!overlaps[i]) {
      out.push_back(r);
      continue;
    }
    for (std::uint32_t k = 0; k < r.len; ++k) {
      const std::uint32_t counter = r.lo + k;
      out.push_back(DeleteRun{r.actor, counter, 1, r.delete_of(counter), r.obj, false});
    }
  }
  std::ranges::sort(out, run_before);
  runs = std::move(out);
}

}  // namespace

void SuccIndex::build(std::vector<types::OpId> keys, std::vector<SuccEntry> entries,
                      std::vector<DeleteRun> runs) {
  // The listed entries sorted by key, those of one key in their order: a
  // stable sort of their indexes, then each moved to its place, one cycle
  // of the permutation after another (the lists are not copied).
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order,
                           [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    const types::OpId held_key = keys[start];
    const SuccEntry held_entry = entries[start];
    std::size_t hole = start;
    for (;;) {
      const std::size_t from = order[hole];
      order[hole] = static_cast<std::uint32_t>(hole);
      if (from == start) break;
      keys[hole] = keys[from];
      entries[hole] = entries[from];
      hole = from;
    }
    keys[hole] = held_key;
    entries[hole] = held_entry;
  }
  keys_ = std::move(keys);
  entries_ = std::move(entries);
  count_ = keys_.size();
  for (const DeleteRun& r : runs) count_ += r.len;
  std::ranges::sort(runs, run_before);
  split_overlaps(runs);
  runs_ = std::move(runs);
  run_ends_.reserve(runs_.size());
  for (const DeleteRun& r : runs_) run_ends_.push_back(place(r.actor, r.hi()));
}

std::span<const DeleteRun> SuccIndex::find_runs(types::OpId id) const noexcept {
  // Within an actor's runs the last elements rise as the first do (no two
  // overlap but runs of one delete): the first run that reaches `id`, and
  // those after it that start at or before it.
  const std::size_t first = static_cast<std::size_t>(
      std::ranges::lower_bound(run_ends_, place(id.actor(), id.counter())) - run_ends_.begin());
  std::size_t last = first;
  while (last < runs_.size() && runs_[last].actor == id.actor() && runs_[last].lo <= id.counter())
    ++last;
  return {runs_.data() + first, last - first};
}

SuccRange SuccIndex::of(types::OpId id) const noexcept {
  const auto [lo, hi] = std::ranges::equal_range(keys_, id);
  const std::span<const SuccEntry> listed(entries_.data() + (lo - keys_.begin()),
                                          static_cast<std::size_t>(hi - lo));
  return SuccRange(listed, runs_of(id), id.counter());
}

std::span<SuccEntry> SuccIndex::listed_of(types::OpId id) noexcept {
  const auto [lo, hi] = std::ranges::equal_range(keys_, id);
  return {entries_.data() + (lo - keys_.begin()), static_cast<std::size_t>(hi - lo)};
}

}  // namespace ambrel::op_set2::op
