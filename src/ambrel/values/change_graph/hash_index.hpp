// The change graph's index from change hash to node: an open-addressing
// table of node numbers, probed linearly from the hash's first 8 bytes,
// whose keys are the graph's own array of hashes (no hash is stored
// twice, nothing is allocated per entry). Change hashes are SHA-256
// outputs, so their first bytes spread evenly. The table is kept at most
// half full.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/values/types.hpp"

namespace ambrel::change_graph {

class HashIndex {
 public:
  using Node = std::uint32_t;

  std::size_t size() const noexcept { return count_; }

  // The node whose hash in `hashes` is h.
  std::optional<Node> find(const types::ChangeHash& h,
                           std::span<const types::ChangeHash> hashes) const noexcept {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = start(h);; i = (i + 1) & mask()) {
      const Node n = slots_[i];
      if (n == kEmpty) return std::nullopt;
      if (hashes[n] == h) return n;
    }
  }

  // Adds node n, whose hash is hashes[n]. REQUIRES: no node with that hash
  // is in the index, and n < 2^32 - 1.
  void insert(Node n, std::span<const types::ChangeHash> hashes) {
    if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1, hashes);
    place(n, hashes[n]);
    ++count_;
  }

  // Room for `n` entries without growing.
  void reserve(std::size_t n, std::span<const types::ChangeHash> hashes) {
    if (2 * n > slots_.size()) grow(n, hashes);
  }

 private:
  static constexpr Node kEmpty = UINT32_MAX;

  std::size_t mask() const noexcept { return slots_.size() - 1; }
  std::size_t start(const types::ChangeHash& h) const noexcept {
    std::uint64_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return static_cast<std::size_t>(v) & mask();
  }
  void place(Node n, const types::ChangeHash& h) noexcept {
    std::size_t i = start(h);
    while (slots_[i] != kEmpty) i = (i + 1) & mask();
    slots_[i] = n;
  }
  // A table of at least twice `n` slots, every entry placed again.
  void grow(std::size_t n, std::span<const types::ChangeHash> hashes) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    std::vector<Node> old = std::move(slots_);
    slots_.assign(size, kEmpty);
    for (Node m : old) {
      if (m != kEmpty) place(m, hashes[m]);
    }
  }

  std::vector<Node> slots_;
  std::size_t count_ = 0;
};

}  // namespace ambrel::change_graph
