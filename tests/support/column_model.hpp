// Checks a column against a plain vector model of its items: the items in
// order, the length, every slab's item count, Acc, min and max against a
// recount of its runs, and the span tree's own audit. Header-only, so the
// fuzz harnesses can use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tressel/aggregate.hpp"
#include "tressel/boolean.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/pack.hpp"
#include "tressel/raw.hpp"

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
    const auto fold = [&](Agg w) {
      lo = tressel::aggregate::fold_min(lo, w);
      hi = tressel::aggregate::fold_max(hi, w);
    };
    // Every run, those of no items too (a delta null run of no items still
    // stands at the running value).
    C cursor = C::start_of(s);
    for (;;) {
      auto got = cursor.try_next(s.bytes());
      if (!got) return "slab does not decode";
      if (!*got) break;
      const auto* r = &**got;
      if constexpr (std::is_same_v<C, tressel::delta::DeltaCursor>) {
        // Bounds from the absolute values at the two ends of each run, taken
        // from the model; a null run stands at the running value (the last
        // value before it in the slab, else the slab's start value).
        const std::size_t first = total + items;
        const std::size_t last = r->count == 0 ? first : first + r->count - 1;
        if (r->count > 0 && last >= model.size()) return "slab runs past the model";
        std::int64_t lo_v = 0;
        std::int64_t hi_v = 0;
        if (r->value) {
          lo_v = std::min(model[first].value_or(0), model[last].value_or(0));
          hi_v = std::max(model[first].value_or(0), model[last].value_or(0));
        } else {
          lo_v = hi_v = s.abs();
          for (std::size_t i = first; i-- > total;) {
            if (model[i]) {
              lo_v = hi_v = *model[i];
              break;
            }
          }
        }
        const auto weight = [](std::int64_t v) -> Agg {
          return v >= 1 && v <= 0xffffffffLL ? static_cast<Agg>(v) : 0;
        };
        // The lesser end bounds the least weight, the greater the greatest.
        lo = tressel::aggregate::fold_min(lo, weight(lo_v));
        hi = tressel::aggregate::fold_max(hi, weight(hi_v));
      } else if constexpr (std::is_same_v<C, tressel::boolean::BooleanCursor>) {
        if (r->value.value_or(false)) acc += r->count;  // bounds stay 0
      } else {
        const Agg w = r->value ? tressel::pack::Pack<T>::agg(*r->value) : 0;
        acc += r->count * Acc{w};
        fold(w);
      }
      items += r->count;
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

// Applies `steps` random splices to the column and to the model alike, and
// checks the column after each (column_fault), and the Acc that run-length
// columns return. `next()` gives random numbers; `value()` a value to insert.
// Deletions often run over several slabs. Returns the first fault.
template <class C, class T, class Next, class Value>
std::string splice_sequence(tressel::columndata::ColumnData<C>& col,
                            std::vector<std::optional<T>>& model, int steps, Next&& next,
                            Value&& value) {
  if (std::string f = column_fault(col, model); !f.empty()) return "before the splices: " + f;
  for (int step = 0; step < steps; ++step) {
    const std::size_t len = model.size();
    const std::size_t index = next() % (len + 1);
    const std::size_t room = len - index;
    std::size_t del = 0;
    switch (next() % 4) {
      case 0:
        break;
      case 1:
        del = room == 0 ? 0 : 1;
        break;
      case 2:
        del = next() % (room + 1) % 16;
        break;
      default:
        del = next() % (room + 1);
    }
    std::vector<std::optional<T>> values;
    for (std::size_t n = next() % 9; n > 0; --n) values.push_back(value());
    const std::uint64_t counter = col.counter();
    const auto acc = col.splice(index, del, values);
    const bool edit = del > 0 || !values.empty();
    if (col.counter() != counter + (edit ? 1 : 0)) return "edit counter";
    if constexpr (requires { C{}.lit; }) {
      if (acc != (edit ? model_acc(model, index) : 0)) return "returned acc";
    }
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(index),
                model.begin() + static_cast<std::ptrdiff_t>(index + del));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(index), values.begin(), values.end());
    if (std::string f = column_fault(col, model); !f.empty()) {
      return "step " + std::to_string(step) + ": " + f;
    }
  }
  return {};
}

// The same for a raw value column, whose items are the model's bytes: the
// slabs' bytes in order, each slab's len equal to its byte length, no slab
// without bytes (but the one of an empty column), and the tree's audit.
inline std::string raw_column_fault(
    const tressel::columndata::ColumnData<tressel::raw::RawCursor>& col,
    const std::vector<std::uint8_t>& model) {
  std::ostringstream fault;
  if (col.len() != model.size()) {
    fault << "len " << col.len() << " != model " << model.size();
    return fault.str();
  }
  if (std::string a = col.slabs().audit(); !a.empty()) return "tree: " + a;
  std::vector<std::uint8_t> bytes;
  const auto& tree = col.slabs();
  for (std::size_t k = 0; k < tree.len(); ++k) {
    const tressel::slab::Slab& s = *tree.get(k);
    if (s.len() != s.byte_len() || (s.len() == 0 && tree.len() != 1) || s.acc() != 0 ||
        s.min() != 0 || s.max() != 0) {
      fault << "slab " << k << " len " << s.len() << " bytes " << s.byte_len();
      return fault.str();
    }
    bytes.insert(bytes.end(), s.bytes().begin(), s.bytes().end());
  }
  if (bytes != model) return "bytes differ from the model";
  return {};
}

}  // namespace ulno_test
