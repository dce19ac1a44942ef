// Checks a column against a plain vector model of its items: the items in
// order, the length, every slab's item count, Acc, min and max against a
// recount of its runs, and the span tree's own audit. Header-only, so the
// fuzz harnesses can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tressel/aggregate.hpp"
#include "tressel/columndata.hpp"
#include "tressel/pack.hpp"
#include "tressel/run_iter.hpp"

namespace ulno_test {

// The model's Acc before position `index`, by the value weights.
template <class T>
tressel::aggregate::Acc model_acc(const std::vector<std::optional<T>>& model, std::size_t index) {
  tressel::aggregate::Acc acc = 0;
  for (std::size_t i = 0; i < index && i < model.size(); ++i) {
    if (model[i]) acc += tressel::pack::Pack<T>::agg(*model[i]);
  }
  return acc;
}

// An empty string when the column matches the model, else the first fault.
template <class C, class T>
std::string column_fault(const tressel::columndata::ColumnData<C>& col,
                         const std::vector<std::optional<T>>& model) {
  using tressel::aggregate::Acc;
  using tressel::aggregate::Agg;
  std::ostringstream fault;
  if (col.len() != model.size()) {
    fault << "len " << col.len() << " != model " << model.size();
    return fault.str();
  }
  if (std::string a = col.slabs().audit(); !a.empty()) return "tree: " + a;

  auto it = col.iter();
  for (std::size_t i = 0; i < model.size(); ++i) {
    auto item = it.next();
    if (!item) {
      fault << "items end at " << i;
      return fault.str();
    }
    if (*item != model[i]) {
      fault << "item " << i << " differs";
      return fault.str();
    }
  }
  if (it.next()) return "more items than the model";

  const auto& tree = col.slabs();
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < tree.len(); ++k) {
    const tressel::slab::Slab& s = *tree.get(k);
    if (s.len() == 0 && tree.len() != 1) {
      fault << "slab " << k << " holds no items";
      return fault.str();
    }
    std::uint64_t items = 0;
    Acc acc = 0;
    Agg lo = 0;
    Agg hi = 0;
    tressel::run_iter::RunIter<C> runs(s);
    while (auto r = runs.next()) {
      items += r->count;
      const Agg w = r->value ? tressel::pack::Pack<T>::agg(*r->value) : 0;
      acc += r->count * Acc{w};
      lo = tressel::aggregate::fold_min(lo, w);
      hi = tressel::aggregate::fold_max(hi, w);
    }
    if (items != s.len() || acc != s.acc() || lo != s.min() || hi != s.max()) {
      fault << "slab " << k << " records len " << s.len() << " acc " << s.acc() << " min "
            << s.min() << " max " << s.max() << ", recount " << items << " " << acc << " " << lo
            << " " << hi;
      return fault.str();
    }
    total += items;
  }
  if (total != col.len()) return "slab lengths do not add up to the column's";
  return {};
}

}  // namespace ulno_test
