// Change-local actor numbers.
#include "ambrel/changes/op_set2/change/actor_mapper.hpp"

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"

namespace ambrel::op_set2::change {

// The seen flags start at 0 and every mapping starts empty, one entry per table index, so the cost
// of a mapper is set by the table's size.
ActorMapper::ActorMapper(std::span<const ActorId> actors)
    : actors_(actors), seen_(actors.size(), 0), mapping_(actors.size()) {}

void ActorMapper::reset() {
  // Only the entries marked or numbered for the last change are cleared. The author is cleared
  // apart from the others because it is skipped from order_ even when it was marked.
  for (const std::uint32_t a : marked_) seen_[a] = 0;
  for (const std::uint64_t a : order_) mapping_[static_cast<std::size_t>(a)].reset();
  if (author_) mapping_[*author_].reset();
  marked_.clear();
  order_.clear();
  author_.reset();
}

void ActorMapper::build_mapping(std::size_t author) {
  ULNO_ASSERT(author < seen_.size(), "index out of bounds: author index past the table");
  // The author takes 0 whether or not it was marked. Example: marked [3, 0, 2] with author 2 sorts
  // to [0, 2, 3], giving 0 -> 1, 3 -> 2 and order [0, 3].
  seen_[author] = 0;
  mapping_[author] = 0;
  author_ = author;
  // Marked in any order; numbered in ascending index.
  std::sort(marked_.begin(), marked_.end());
  std::uint32_t next = 1;
  for (const std::uint32_t a : marked_) {
    if (a == author) continue;
    order_.push_back(a);
    mapping_[a] = next++;
  }
}

void ActorMapper::other_actor_ids(std::vector<ActorId>& out) const {
  for (const std::uint64_t a : order_) {
    ULNO_ASSERT(a < actors_.size(), "index out of bounds: actor index past the table");
    out.push_back(actors_[static_cast<std::size_t>(a)]);
  }
}

std::uint8_t* put_length_prefixed(std::uint8_t* p, const ActorId& id) noexcept {
  const auto b = id.bytes();
  p = ulno::base::put_uleb128(p, b.size());
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p + b.size();
}

void length_prefixed_bytes(const ActorId& id, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  // The buffer grows by 10 bytes, room for a 64-bit length in LEB128, plus the id's bytes. It is
  // then cut back to what was actually written.
  out.resize(at + 10 + id.bytes().size());
  out.resize(static_cast<std::size_t>(put_length_prefixed(out.data() + at, id) - out.data()));
}

}  // namespace ambrel::op_set2::change
