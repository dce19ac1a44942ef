// The sinks that encoder states write runs into, and the one routine through
// which a finished run reaches them.
//
// A `Writer` over values of type T takes three kinds of run, written in the
// run-length byte format (see rle.hpp):
//   flush_run(count, v)    a repeat run: signed LEB128 count, packed v
//   flush_lit_run(vs)      a literal run: signed LEB128 of -|vs|, each value
//   flush_null_run(count)  a null run: 00, unsigned LEB128 count
// Boolean and raw states use two more: flush_bool_run(count, value) writes
// the unsigned LEB128 count, flush_raw(bytes) the bytes as they are.
// `VecWriter` appends these bytes to a byte vector; `slab::SlabWriter`
// records them as write actions and cuts slabs.
//
// `encoder::flush_run` (writer, count, item) is the routine encoder states use
// for a finished run of `count` copies of one item: nulls become a null run,
// a single value a literal of one (7F v), anything else a repeat run. It is
// not the writer's own `flush_run`, which writes whatever count it is given.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "tressel/pack.hpp"

namespace tressel::encoder {

template <class W, class T>
concept Writer = requires(W& w, std::int64_t count, const T& v, std::span<const T> vs,
                          std::uint64_t n) {
  w.flush_run(count, v);
  w.flush_lit_run(vs);
  w.flush_null_run(n);
};

// Appends runs straight to a byte vector it borrows.
template <pack::Packable T>
class VecWriter {
 public:
  explicit VecWriter(std::vector<std::uint8_t>& out) noexcept : out_(&out) {}

  // REQUIRES: count > 0.
  void flush_run(std::int64_t count, const T& v) {
    ulno::base::append_sleb128(*out_, count);
    pack::Pack<T>::pack(v, *out_);
  }
  // Writes nothing for an empty list.
  void flush_lit_run(std::span<const T> vs) {
    if (vs.empty()) return;
    ulno::base::append_sleb128(*out_, -static_cast<std::int64_t>(vs.size()));
    for (const T& v : vs) pack::Pack<T>::pack(v, *out_);
  }
  void flush_null_run(std::uint64_t count) {
    out_->push_back(0);
    ulno::base::append_uleb128(*out_, count);
  }
  // A boolean run: its count alone (the value is implied by alternation).
  void flush_bool_run(std::uint64_t count, bool) { ulno::base::append_uleb128(*out_, count); }
  // A raw value: its bytes as they are.
  void flush_raw(std::span<const std::uint8_t> bytes) {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
  }

  std::vector<std::uint8_t>& out() noexcept { return *out_; }

 private:
  std::vector<std::uint8_t>* out_;
};

// Writes a finished run of `count` copies of `item`. A value with count 0
// writes nothing (a header 0 would read back as nulls). Counts above the
// largest signed header are written as several repeat runs.
template <class T, Writer<T> W>
void flush_run(W& w, std::uint64_t count, const std::optional<T>& item) {
  if (!item) {
    w.flush_null_run(count);
    return;
  }
  if (count == 0) return;
  if (count == 1) {
    w.flush_lit_run(std::span<const T>(&*item, 1));
    return;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (count > kMax) {
    w.flush_run(static_cast<std::int64_t>(kMax), *item);
    count -= kMax;
  }
  w.flush_run(static_cast<std::int64_t>(count), *item);
}

}  // namespace tressel::encoder
