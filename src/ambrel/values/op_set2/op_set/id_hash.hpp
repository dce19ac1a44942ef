// The hash of the maps and sets keyed by operation or object ids: a fast
// mix of the id's two 32-bit halves. The ids come from the document's own
// rows, so no keyed hash is needed, and no output depends on the order of a
// map keyed by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op_set {

struct IdHash {
  std::size_t operator()(ambrel::types::OpId id) const noexcept {
    std::uint64_t x = std::uint64_t{id.counter()} << 32 | id.actor();
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
  std::size_t operator()(ambrel::types::ObjId id) const noexcept { return (*this)(id.id); }
};

}  // namespace ambrel::op_set2::op_set
