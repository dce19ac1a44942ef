// Change-local actor numbers. A change chunk names actors by numbers of its
// own: 0 is the change's author, 1, 2, ... the other actors its operations
// name, in the order of the chunk's list of other actors. The operation set
// names the same actors by their index in the document's sorted actor
// table. ActorMapper turns one into the other, one change at a time; every
// writer of change chunks uses it, so that one change always gets the same
// numbers and bytes.
//
// Numbering: the author gets 0 whether or not an operation names it; every
// other actor an operation names (marked) gets the next number, in
// ascending table index, which is ascending byte order of the ids. Example,
// a table of four actors, author 2, operations naming actors 3 and 0:
//   mapping  0 -> 1, 1 -> none, 2 -> 0, 3 -> 2      order  [0, 3]
//
// length_prefixed_bytes writes one actor id as a change chunk stores it:
// the unsigned LEB128 of its length, then its bytes (a 16-byte id: 10 and
// the 16 bytes; the empty id: 00).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/values/types.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::change {

using ambrel::types::ActorId;

class ActorMapper {
 public:
  // A mapper over `actors`, the document's table, which it borrows and
  // which must outlive it; nothing marked, every mapping empty.
  explicit ActorMapper(std::span<const ActorId> actors);

  // Back to the state of a new mapper, before the next change. Only the
  // entries the last change set are cleared, so the cost is that change's
  // size, not the table's.
  void reset();

  // Notes that the change's operations name `actor`.
  // REQUIRES: actor < actors().size().
  void mark(std::size_t actor) {
    ULNO_ASSERT(actor < seen_.size(), "index out of bounds: actor index past the table");
    if (seen_[actor] != 0) return;
    seen_[actor] = 1;
    marked_.push_back(static_cast<std::uint32_t>(actor));
  }

  // Numbers the change's actors: `author` 0, the marked others 1, 2, ...
  // in ascending index. Call once per change, after every mark.
  // REQUIRES: author < actors().size().
  void build_mapping(std::size_t author);

  // The change-local number of `actor`.
  // REQUIRES: build_mapping has numbered it (the author or a marked actor).
  std::uint32_t lookup(std::size_t actor) const {
    ULNO_ASSERT(actor < mapping_.size() && mapping_[actor],
                "assertion failed: actor has no change-local number");
    return *mapping_[actor];
  }

  // One entry per table index: its change-local number, or none.
  std::span<const std::optional<std::uint32_t>> mapping() const noexcept { return mapping_; }
  // The other actors' table indexes, numbered 1, 2, ... in this order.
  std::span<const std::uint64_t> order() const noexcept { return order_; }
  std::span<const ActorId> actors() const noexcept { return actors_; }
  // Copies of the other actors' ids, in order: the change's list of other
  // actors. Appended to out.
  void other_actor_ids(std::vector<ActorId>& out) const;

 private:
  std::span<const ActorId> actors_;
  std::vector<std::uint8_t> seen_;
  std::vector<std::optional<std::uint32_t>> mapping_;
  std::vector<std::uint64_t> order_;
  std::vector<std::uint32_t> marked_;  // the indexes seen_ holds, as marked
  std::optional<std::size_t> author_;  // the author build_mapping numbered
};

// Appends the unsigned LEB128 of the id's length, then its bytes.
void length_prefixed_bytes(const ActorId& id, std::vector<std::uint8_t>& out);
// The same written at p; the end of what was written.
// REQUIRES: room for 10 + the id's length at p.
std::uint8_t* put_length_prefixed(std::uint8_t* p, const ActorId& id) noexcept;

}  // namespace ambrel::op_set2::change
