// The engine's change: one verified change chunk whose bytes it owns, as the
// loaders, the document reconstruction and the history pass it around.
//
// It wraps the storage layer's change (storage/change.hpp: the chunk bytes,
// the parsed fields, the ranges of the operation columns and the extra
// bytes), and adds what the chunk alone does not say: the bytes of the
// compressed chunk it came from, when it came from one, and its number of
// operations (known once every operation has been decoded).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::change {

class Change {
 public:
  // Takes over a verified change, copying its chunk bytes when it still
  // borrows them. `compressed` is the chunk it was inflated from, if any.
  // REQUIRES: stored.verified() (an unverified change is a broken invariant).
  explicit Change(storage::change::Change stored,
                  std::optional<std::vector<std::uint8_t>> compressed = std::nullopt);

  const storage::change::Change& stored() const noexcept { return stored_; }
  // The compressed chunk's bytes; none when the change was stored plain.
  const std::optional<std::vector<std::uint8_t>>& compressed() const noexcept {
    return compressed_;
  }

  types::ChangeHash hash() const noexcept { return stored_.hash(); }
  const types::ActorId& actor_id() const noexcept { return stored_.actor(); }
  const std::vector<types::ActorId>& other_actors() const noexcept {
    return stored_.other_actors();
  }
  std::span<const types::ChangeHash> deps() const noexcept { return stored_.dependencies(); }
  std::uint64_t seq() const noexcept { return stored_.seq(); }
  // At least 1: the counter of the first operation.
  std::uint64_t start_op() const noexcept { return stored_.start_op(); }
  std::uint64_t num_ops() const noexcept { return num_ops_; }
  // The counter of the last operation: start_op + num_ops - 1, so start_op -
  // 1 for a change without operations (wrapping, never below 0).
  std::uint64_t max_op() const noexcept { return stored_.start_op() + num_ops_ - 1; }
  std::int64_t timestamp() const noexcept { return stored_.timestamp(); }
  const std::optional<std::string>& message() const noexcept { return stored_.message(); }
  std::span<const std::uint8_t> extra_bytes() const noexcept { return stored_.extra_bytes(); }
  // The whole change chunk, header included.
  std::span<const std::uint8_t> raw_bytes() const noexcept { return stored_.bytes(); }

 private:
  storage::change::Change stored_;
  std::optional<std::vector<std::uint8_t>> compressed_;
  std::uint64_t num_ops_ = 0;
};

}  // namespace ambrel::change
