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
#include "tressel/splice.hpp"

namespace tressel::rle {

template <pack::Packable T, std::size_t B>
struct RleSplicer<RleCursor<T, B>> {
  using C = RleCursor<T, B>;
  using SE = splice::SpliceEncoder<C>;
  using State = typename C::State;

  // REQUIRES: index <= s.len().
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const slab::Slab& s) {
    auto [run, c] = C::seek(index, s);
    SE se;
    se.slab = &s;
    se.cursor = c;
    if (run) open_at(se, *run, index);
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

 private:
  // Copies the slab's head before the split run, sets the state and `post`
  // from the split run and `acc` to the weight before index. The cursor
  // stands just after the split run.
  static void open_at(SE& se, const Run<T>& run, std::uint64_t index) {
    const C& c = se.cursor;
    const pack::Bytes bytes = se.slab->bytes();
    auto& w = se.encoder.writer();
    const std::uint64_t count = run.count;
    const Agg wt = run.value ? Pack<T>::agg(*run.value) : 0;
    const Acc whole = count * Acc{wt};  // part of c.acc, so it fits
    const std::uint64_t after = c.pos - index;

    if (c.lit) {
      const LitRunCursor& l = *c.lit;
      w.copy(bytes, 0, l.head, 0, c.pos - l.index, l.acc);
      const std::uint64_t n = l.index > count ? l.index - count : 0;
      if (n > 0 && l.offset < c.last_offset)
        w.copy(bytes, l.offset, c.last_offset, n, n, c.acc - l.acc - whole);
    } else {
      w.copy(bytes, 0, c.last_offset, 0, c.pos - count, c.acc - whole);
    }

    if (count == 1) {
      if (c.lit && c.lit->index >= 2 && run.value) {
        se.encoder.state() = State::continuing(*run.value);
      } else {
        se.encoder.state() = State::lone(run.value);
      }
    } else {
      se.encoder.state() = State::run(count - after, run.value);
      if (after > 0) se.post = Run<T>{after, run.value};
    }

    const Acc cut = after * Acc{wt};  // after <= count, so it fits
    se.acc = c.acc >= cut ? c.acc - cut : 0;
  }

  // Passes over del items from `post` on; a run cut by the end of the
  // deletion keeps its other items as `post`.
  static void delete_items(SE& se, std::uint64_t del) {
    const pack::Bytes bytes = se.slab->bytes();
    std::uint64_t remaining = del;
    while (remaining > 0) {
      if (!se.post) {
        se.post = se.cursor.next(bytes);
        if (!se.post) break;
        continue;
      }
      if (remaining < se.post->count) {
        se.post->count -= remaining;
        se.deleted += remaining;
        remaining = 0;
        break;
      }
      se.deleted += se.post->count;
      remaining -= se.post->count;
      se.post.reset();
    }
    se.overflow = remaining;
    ULNO_ASSERT(del == se.deleted + se.overflow, "assertion failed: _del == deleted + overflow");
  }
};

}  // namespace tressel::rle
