// The change graph's index from change hash to node: an open-addressing
// table of node numbers, probed linearly from the hash's first 8 bytes,
// whose keys are the graph's own array of hashes (no hash is stored
// twice, nothing is allocated per entry). Each slot also holds four more
// bytes of its hash (bytes 8 to 11), so that a probe past another entry
// compares those, not the hash in the array, which is a read far away.
// Change hashes are SHA-256 outputs, so their first bytes spread evenly.
// The table is kept at most half full.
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

  // The node whose hash in `hashes` is h. `hashes` is any indexable
  // list of hashes by node: a span, or a view.
  template <class Hashes = std::span<const types::ChangeHash>>
  std::optional<Node> find(const types::ChangeHash& h, const Hashes& hashes) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t t = tag(h);
    for (std::size_t i = start(h);; i = (i + 1) & mask()) {
      const Slot s = slots_[i];
      if (s == kEmpty) return std::nullopt;
      const auto n = static_cast<Node>(s);
      if ((s & kTagMask) == t && hashes[n] == h) return n;
    }
  }

  // Starts reading the slot where a probe for h begins, for a caller that
  // knows which hashes it will look up or add a little ahead of time: a
  // probe is mostly one read far from anything read before.
  void prefetch(const types::ChangeHash& h) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[start(h)]);
  }

  // Adds node n, whose hash is hashes[n]. REQUIRES: no node with that hash
  // is in the index, and n < 2^32 - 1.
  template <class Hashes = std::span<const types::ChangeHash>>
  void insert(Node n, const Hashes& hashes) {
    if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1, hashes);
    place(n, hashes[n]);
    ++count_;
  }

  // Room for `n` entries without growing.
  template <class Hashes = std::span<const types::ChangeHash>>
  void reserve(std::size_t n, const Hashes& hashes) {
    if (2 * n > slots_.size()) grow(n, hashes);
  }

 private:
  // The node in the low 32 bits, the tag in the high ones.
  using Slot = std::uint64_t;
  static constexpr Slot kEmpty = UINT64_MAX;
  static constexpr Slot kTagMask = 0xffffffff00000000u;

  std::size_t mask() const noexcept { return slots_.size() - 1; }
  std::size_t start(const types::ChangeHash& h) const noexcept {
    std::uint64_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return static_cast<std::size_t>(v) & mask();
  }
  static Slot tag(const types::ChangeHash& h) noexcept {
    std::uint32_t v;
    std::memcpy(&v, h.bytes.data() + 8, sizeof v);
    return Slot{v} << 32;
  }
  void place(Node n, const types::ChangeHash& h) noexcept {
    std::size_t i = start(h);
    while (slots_[i] != kEmpty) i = (i + 1) & mask();
    slots_[i] = tag(h) | n;
  }
  // A table of at least twice `n` slots, every entry placed again.
  template <class Hashes>
  void grow(std::size_t n, const Hashes& hashes) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, kEmpty);
    for (Slot m : old) {
      if (m != kEmpty) place(static_cast<Node>(m), hashes[static_cast<Node>(m)]);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace ambrel::change_graph
