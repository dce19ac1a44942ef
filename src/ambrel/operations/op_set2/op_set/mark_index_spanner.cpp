// The span-tree weight of the mark index: rows and per-mark counts of Start
// less End cells (mark_index.hpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/operations/op_set2/op_set/mark_index.hpp"
#include "tressel/slab/slab.hpp"

namespace ambrel::op_set2::op_set::mark_index {

namespace {

// Sorts counts by id, sums the counts of equal ids and drops those that
// come to 0.
MarkCounts normalised(MarkCounts counts) {
  // Sorting by id puts equal ids next to each other, which the grouping loop below needs. The
  // order among equal ids does not matter because their counts are summed.
  std::sort(counts.begin(), counts.end(),
            [](const MarkCount& a, const MarkCount& b) { return a.id < b.id; });
  MarkCounts out;
  // The inner loop advances i past one run of equal ids, so each id is visited once. Example:
  // {(b,1),(a,-1),(b,-1),(a,2)} sorts to a:-1, a:2, b:1, b:-1, and sums to a:1 and b:0, giving
  // {(a,1)}.
  for (std::size_t i = 0; i < counts.size();) {
    const OpId id = counts[i].id;
    std::int64_t sum = 0;
    for (; i < counts.size() && counts[i].id == id; ++i) sum += counts[i].count;
    if (sum != 0) out.push_back(MarkCount{id, sum});
  }
  return out;
}

void print_ids(std::ostream& os, const std::vector<OpId>& ids) {
  os << '{';
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k != 0) os << ", ";
    os << ids[k].debug();
  }
  os << '}';
}

}  // namespace

// Weighs every row of the slab.
MarkIndexSpanner MarkIndexSpanner::weigh(const tressel::slab::Slab& s) {
  return weigh_rows(s, s.len());
}

// Walks the slab's runs from its start and stops after `rows` rows or when the cursor ends. A null
// run advances the row count but adds no cell. Example: runs (3, Start x), (2, null), (4, End x)
// with rows = 7 give x:+3, skip 2, then x:-2 for the 2 rows left, so counts {(x,1)} and pos 7.
MarkIndexSpanner MarkIndexSpanner::weigh_rows(const tressel::slab::Slab& s, std::uint64_t rows) {
  MarkIndexSpanner w;
  MarkCounts cells;
  MarkCursor c = MarkCursor::start_of(s);
  const auto bytes = s.bytes();
  std::uint64_t row = 0;
  while (row < rows) {
    const auto run = c.next(bytes);
    if (!run) break;
    // The last run may be only partly inside the limit, so it counts just the rows left.
    const std::uint64_t taken = run->count < rows - row ? run->count : rows - row;
    row += taken;
    if (!run->value) continue;
    const auto n = static_cast<std::int64_t>(taken);
    const bool starts = run->value->kind == MarkIndexValue::Kind::Start;
    cells.push_back(MarkCount{run->value->id, starts ? n : -n});
  }
  // This is the number of rows actually walked, which is below `rows` if the cursor ran out first.
  w.pos = static_cast<std::size_t>(row);
  // An unmatched-free slab skips the sort and leaves counts empty.
  if (!cells.empty()) w.counts = normalised(std::move(cells));
  return w;
}

// Adds other's rows to pos and its per-id counts to this one's. It keeps counts sorted by id with
// no zero entries, which both branches below rely on.
void MarkIndexSpanner::unite(const MarkIndexSpanner& other) {
  pos += other.pos;
  if (other.counts.empty()) return;
  if (counts.empty()) {
    counts = other.counts;
    return;
  }
  // A few counts go in place, each found by binary search: the common case
  // (a slab or subtree leaves few marks unmatched) allocates nothing.
  if (other.counts.size() <= kInPlace) {
    for (const MarkCount& c : other.counts) {
      const MarkCount* at =
          std::lower_bound(counts.begin(), counts.end(), c.id,
                           [](const MarkCount& m, const OpId& id) { return m.id < id; });
      // insert and erase take an index, so the pointer is turned into one before the list changes.
      const auto i = static_cast<std::size_t>(at - counts.begin());
      // A new id goes in at its sorted place. A known id is summed, and a sum of 0 is erased:
      // {(x,2)} united with {(x,-2)} leaves nothing.
      if (at == counts.end() || at->id != c.id) {
        counts.insert(i, c);
      } else if ((counts[i].count += c.count) == 0) {
        counts.erase(i);
      }
    }
    return;
  }
  // Many: merge the two sorted lists.
  MarkCounts merged;
  const MarkCount* a = counts.begin();
  const MarkCount* b = other.counts.begin();
  // A two-way merge of lists sorted by id. Equal ids are summed and dropped when they come to 0.
  while (a != counts.end() || b != other.counts.end()) {
    // Take from this side when the other side is used up or this id is smaller.
    if (b == other.counts.end() || (a != counts.end() && a->id < b->id)) {
      merged.push_back(*a++);
    } else if (a == counts.end() || b->id < a->id) {
      merged.push_back(*b++);
    } else {
      const std::int64_t sum = a->count + b->count;
      if (sum != 0) merged.push_back(MarkCount{a->id, sum});
      ++a;
      ++b;
    }
  }
  counts = std::move(merged);
}

// Each positive count repeats its id that many times: (x,2) gives {x, x}. Zero or negative counts
// add nothing.
std::vector<OpId> MarkIndexSpanner::start() const {
  std::vector<OpId> ids;
  for (const MarkCount& c : counts) {
    for (std::int64_t k = 0; k < c.count; ++k) ids.push_back(c.id);
  }
  return ids;
}

// Each negative count repeats its id by its magnitude: (y,-3) gives {y, y, y}.
std::vector<OpId> MarkIndexSpanner::end() const {
  std::vector<OpId> ids;
  for (const MarkCount& c : counts) {
    for (std::int64_t k = 0; k < -c.count; ++k) ids.push_back(c.id);
  }
  return ids;
}

std::string MarkIndexSpanner::debug() const {
  std::ostringstream os;
  os << *this;
  return os.str();
}

// Prints the rows, then the ids left open, then the ids closed without a start.
std::ostream& operator<<(std::ostream& os, const MarkIndexSpanner& w) {
  os << "MarkIndexSpanner { pos: " << w.pos << ", start: ";
  print_ids(os, w.start());
  os << ", end: ";
  print_ids(os, w.end());
  return os << " }";
}

}  // namespace ambrel::op_set2::op_set::mark_index
