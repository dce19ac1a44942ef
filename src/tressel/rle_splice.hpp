// The slab edit of run-length columns: the splice encoder that opens an
// edit and the seam that closes it (the frame is splice.hpp).
//
// Opening an edit at `index`: the run holding item index-1 (the split run)
// is found; the bytes before it are copied as they are; when the split run
// lies in a literal run (or is the repeat run right after one), the
// literal's values before it are copied as bare literal values, which the
// writer gathers under a header of its own. The split run's items before
// index go into the encoder state, those after it are `post`. Then `del`
// items are passed over, from `post` on.
//
// Example, the unsigned slab 7C 01 02 03 04 (one literal of four), index 3,
// no deletion: the split run is 03, the fourth item's predecessor; 01 02 are
// copied as literal values and the state continues that literal with 03.
// Appending 09 and closing the seam with 04 gives 7B 01 02 03 09 04.
//
// Closing: `post` and the next run of the old slab go through the state,
// which is flushed; the rest of the old slab is copied from the cursor on
// (SpliceEncoder::finish). Only the split run, the deleted runs and the one
// run after the seam are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"
#include "tressel/splice.hpp"

namespace tressel::splice {

template <pack::Packable T, std::size_t B>
struct Splicer<rle::RleCursor<T, B>> {
  using C = rle::RleCursor<T, B>;
  using SE = SpliceEncoder<C>;
  using State = typename C::State;
  using Writer = slab::writer::SlabWriter<T>;

  // What the prefix encoder leaves: the state holding the split run's items
  // before index, the rest of that run, and the Acc before index.
  struct Inner {
    State state;
    std::optional<Run<T>> post;
    Acc acc = 0;
  };

  // REQUIRES: index <= s.len().
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const slab::Slab& s) {
    auto [run, c] = C::seek(index, s);
    SE se = SE::over(s, c);
    if (run) {
      Inner inner = encode_inner(s.bytes(), c, *run, index, se.encoder.writer());
      se.encoder.state() = std::move(inner.state);
      se.post = std::move(inner.post);
      se.acc = inner.acc;
    }
    delete_items(se, del);
    return se;
  }

  template <class Enc>
  static std::optional<C> finalize_state(const slab::Slab& s, Enc& enc, std::optional<Run<T>> post,
                                         C c) {
    if (post) enc.append_chunk(*post);
    const std::optional<Run<T>> next = c.next(s.bytes());
    if (next) enc.append_chunk(*next);
    enc.state().flush(enc.writer());
    if (!next) return std::nullopt;
    return c;
  }

  // The bytes after cursor c; those that are values of the literal run c
  // stands in continue the literal that the writer holds open.
  static void copy_tail(Writer& w, const slab::Slab& s, const C& c) {
    const pack::Bytes bytes = s.bytes();
    if (c.offset >= bytes.size()) return;
    const std::uint64_t r = c.lit && c.lit->index < c.lit->len ? c.lit->len - c.lit->index : 0;
    w.copy(bytes, c.offset, bytes.size(), r, s.len() - c.pos, s.acc() - c.acc);
  }

  // The prefix encoder: given the split run (holding item index-1) and the
  // cursor just after it, copies the slab's bytes before the split run into
  // w, and the values of a literal before it as bare literal values, and
  // splits the run at index.
  static Inner encode_inner(pack::Bytes bytes, const C& c, const Run<T>& run, std::uint64_t index,
                            Writer& w) {
    const std::uint64_t count = run.count;
    const aggregate::Agg wt = run.value ? pack::Pack<T>::agg(*run.value) : 0;
    const Acc whole = count * Acc{wt};  // part of c.acc, so it fits
    const std::uint64_t after = c.pos - index;

    if (c.lit) {
      const rle::LitRunCursor& l = *c.lit;
      w.copy(bytes, 0, l.head, 0, c.pos - l.index, l.acc);
      const std::uint64_t n = l.index > count ? l.index - count : 0;
      if (n > 0 && l.offset < c.last_offset)
        w.copy(bytes, l.offset, c.last_offset, n, n, c.acc - l.acc - whole);
    } else {
      w.copy(bytes, 0, c.last_offset, 0, c.pos - count, c.acc - whole);
    }

    Inner out;
    if (count == 1) {
      if (c.lit && c.lit->index >= 2 && run.value) {
        out.state = State::continuing(*run.value);
      } else {
        out.state = State::lone(run.value);
      }
    } else {
      out.state = State::run(count - after, run.value);
      if (after > 0) out.post = Run<T>{after, run.value};
    }
    const Acc cut = after * Acc{wt};  // after <= count, so it fits
    out.acc = c.acc >= cut ? c.acc - cut : 0;
    return out;
  }
};

}  // namespace tressel::splice
