// ChangeQueue: the changes a document has been given whose dependencies are
// not all in its history yet, in the order they were queued, with the set
// of their hashes. Their operations are not part of the document.
#pragma once

#include <cstddef>
#include <iterator>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::change_queue {

class ChangeQueue {
 public:
  void push(change::Change c) {
    hashes_.insert(c.hash());
    changes_.push_back(std::move(c));
  }

  // Queues `cs` in their order, after the changes queued before; an empty
  // queue takes their vector over.
  void push_all(std::vector<change::Change> cs) {
    for (const change::Change& c : cs) hashes_.insert(c.hash());
    if (changes_.empty()) {
      changes_ = std::move(cs);
      return;
    }
    changes_.insert(changes_.end(), std::make_move_iterator(cs.begin()),
                    std::make_move_iterator(cs.end()));
  }

  // Empties the queue, handing over its changes in queued order.
  std::vector<change::Change> take() {
    hashes_.clear();
    return std::exchange(changes_, {});
  }

  bool empty() const noexcept { return changes_.empty(); }
  std::size_t len() const noexcept { return changes_.size(); }
  std::span<const change::Change> changes() const noexcept { return changes_; }
  bool contains(const types::ChangeHash& h) const { return hashes_.contains(h); }

 private:
  std::vector<change::Change> changes_;
  std::set<types::ChangeHash> hashes_;
};

}  // namespace ambrel::change_queue
