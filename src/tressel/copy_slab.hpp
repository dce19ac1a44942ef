// Joining slabs back into one run-length byte string: `copy_slab` passes a
// slab's first and last runs through the encoder state, so that they merge
// with the neighbouring slabs' runs, and copies the bytes between them as
// they are; `save_slabs_to` joins a whole column's slabs this way.
//
// Example: the slabs 7D 01 02 03 and 7E 03 04 join to 7E 01 02 02 03 7F 04:
// the 3 that ends the first slab and the 3 that starts the second become one
// repeat run, and the literals on either side get new headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/run_iter.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::encoder {

namespace detail {

template <class T>
aggregate::Acc run_weight(const Run<T>& r) {
  return r.value ? r.count * static_cast<aggregate::Acc>(pack::Pack<T>::agg(*r.value)) : 0;
}

// Copies bytes [start, end) of a slab, whose first `lit` values continue
// the writer's open literal and whose rest are whole runs. The literal values
// and the runs go in as two copies, so that runs of zero items after the
// values can never be counted as more values of the literal.
template <class T>
void copy_part(slab::writer::SlabWriter<T>& w, pack::Bytes bytes, std::size_t start,
               std::size_t end, std::uint64_t lit, std::uint64_t items, aggregate::Acc acc) {
  if (end <= start) return;
  if (lit > 0) {
    std::size_t at = start;
    aggregate::Acc lit_acc = 0;
    for (std::uint64_t i = 0; i < lit; ++i) {
      auto v = pack::Pack<T>::unpack(bytes.subspan(at));
      ULNO_ASSERT(v.has_value(), "slab literal value does not decode");
      at += v->len;
      lit_acc += pack::Pack<T>::agg(v->value);
    }
    ULNO_ASSERT(at <= end && items >= lit && acc >= lit_acc, "slab literal runs past its range");
    w.copy(bytes, start, at, lit, lit, lit_acc);
    start = at;
    items -= lit;
    acc -= lit_acc;
  }
  w.copy(bytes, start, end, 0, items, acc);
}

}  // namespace detail

// Joins one slab of cursor type C onto what `state` and `w` already hold.
// Afterwards the state holds the slab's last run. An empty slab changes
// nothing. REQUIRES: the slab's bytes outlive the writer.
template <cursor::ColumnCursor C>
void copy_slab(typename C::State& state, slab::writer::SlabWriter<typename C::Value>& w,
               const slab::Slab& s) {
  using T = typename C::Value;
  run_iter::RunIterWithCursor<C> it(s);
  auto first = it.next();
  if (!first) return;
  std::optional<std::pair<Run<T>, C>> last;
  while (auto p = it.next()) last = std::move(p);

  const auto& [r1, c1] = *first;
  state.append_chunk(w, r1);
  if (!last) return;
  const auto& [r2, c2] = *last;
  const std::uint64_t mid = s.len() - r1.count - r2.count;
  if (mid == 0) {
    state.append_chunk(w, r2);
    return;
  }
  state.flush(w);

  const pack::Bytes bytes = s.bytes();
  const aggregate::Acc mid_acc = s.acc() - detail::run_weight(r1) - detail::run_weight(r2);
  const std::size_t e1 = c1.offset;
  const std::size_t s2 = c2.last_offset;
  const bool f = c1.lit && c1.lit->within();
  const bool l = c2.lit && c2.lit->within();
  // Values of r1's literal after r1 (r1 is its first value: a slab starts at
  // a run header).
  const std::uint64_t f_rest = f ? c1.lit->len - 1 : 0;
  if (f && l && c1.lit->offset == c2.lit->offset) {
    detail::copy_part(w, bytes, e1, s2, mid, mid, mid_acc);
  } else if (l) {
    // r2 is the last value of its literal; its values before r2 open a new
    // literal that stays open for r2, which the state still holds.
    const std::uint64_t l_rest = c2.lit->len - 1;
    const aggregate::Acc l_acc = c2.acc - c2.lit->acc - detail::run_weight(r2);
    detail::copy_part(w, bytes, e1, c2.lit->head, f_rest, mid - l_rest, mid_acc - l_acc);
    detail::copy_part(w, bytes, c2.lit->offset, s2, l_rest, l_rest, l_acc);
  } else {
    detail::copy_part(w, bytes, e1, s2, f_rest, mid, mid_acc);
  }

  typename C::State fresh;
  fresh.append_chunk(w, r2);
  state = std::move(fresh);
}

// Appends a column's encoded bytes: one slab as it is, several joined through
// a fresh state into a locked writer so that runs merge across slab borders.
template <cursor::ColumnCursor C>
void save_slabs_to(std::span<const slab::Slab> slabs, std::vector<std::uint8_t>& out) {
  if (slabs.size() == 1) {
    const auto b = slabs[0].bytes();
    out.insert(out.end(), b.begin(), b.end());
    return;
  }
  typename C::State state;
  slab::writer::SlabWriter<typename C::Value> w(C::kSlabBudget, true);
  for (const slab::Slab& s : slabs) {
    if constexpr (requires { state.copy_slab(w, s); }) {
      state.copy_slab(w, s);  // the encoding's own join
    } else {
      copy_slab<C>(state, w, s);
    }
  }
  state.flush(w);
  std::move(w).write(out);
}

}  // namespace tressel::encoder
