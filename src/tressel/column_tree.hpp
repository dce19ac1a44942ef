// The span tree that holds a column's slabs, chosen by the column's cursor
// type.
//
// Most columns weigh a slab by the numbers the slab carries (`SlabWeight`:
// items, accumulated weight, bounds), read in passing. A value type may name
// a weight of its own that must be worked out from a slab's bytes, as
// `Pack<T>::TreeWeight`. Such a column holds `WeighedSlab`s: each is weighed
// once, when it is made, and the tree's searches and edits read the stored
// weight instead of decoding the slab again.
//
// A weight W named this way provides, besides the span-weight contract
// (slab/span_weight.hpp), `W::weigh(slab)`, the weight worked out from a
// slab's bytes, and `W::alloc(weighed)`, which returns the stored weight.
// `W::weigh` of the empty slab must be `W{}`.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "tressel/pack.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"

namespace tressel::column_tree {

// A slab with its weight, worked out once from the slab's bytes. Copies share
// the bytes and copy the weight.
template <class W>
class WeighedSlab : public slab::Slab {
 public:
  // The empty slab, weighing W{}.
  WeighedSlab() = default;
  explicit WeighedSlab(slab::Slab s)
      : slab::Slab(std::move(s)), weight_(W::weigh(static_cast<const slab::Slab&>(*this))) {}

  const W& weight() const noexcept { return weight_; }

 private:
  W weight_{};
};

// Plain slabs weighed by SlabWeight, unless the value type names a weight.
template <class C>
struct ColumnTree {
  using Weight = slab::SlabWeight;
  using Element = slab::Slab;
};
template <class C>
requires requires {
  typename pack::Pack<typename C::Value>::TreeWeight;
}
struct ColumnTree<C> {
  using Weight = typename pack::Pack<typename C::Value>::TreeWeight;
  using Element = WeighedSlab<Weight>;
};

template <class C>
using Element = typename ColumnTree<C>::Element;
template <class C>
using Weight = typename ColumnTree<C>::Weight;
template <class C>
using Tree = slab::tree::SpanTree<Element<C>, Weight<C>>;

// The tree elements of freshly built slabs (bounds already set), in order.
template <class C>
std::vector<Element<C>> elements_of(std::vector<slab::Slab> slabs) {
  if constexpr (std::is_same_v<Element<C>, slab::Slab>) {
    return slabs;
  } else {
    std::vector<Element<C>> out;
    out.reserve(slabs.size());
    for (slab::Slab& s : slabs) out.emplace_back(std::move(s));
    return out;
  }
}

}  // namespace tressel::column_tree
