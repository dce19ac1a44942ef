// The slab edit of delta columns (the frame is splice.hpp). The slab's
// differences are split as a signed run-length slab's are (rle_splice.hpp);
// the delta state then starts from the absolute value just before the edit,
// so the first new value's difference is taken from it. At the seam, the
// first old item with a value after the edit is re-based: its difference is
// recomputed from the last item before it, new or old, and every later
// difference is copied unchanged.
//
// Example: the slab 10 11 12 13 (7F 0A | 03 01), index 2, no deletion, the
// value 20 appended: the state holds 10 11 and continues with 20; at the
// seam 12 gets the difference 12 - 20 = -8 and 13 keeps 1, all in one
// literal: 7B 0A 01 09 78 01 (10, 11, 20, 12, 13).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/checked.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"
#include "tressel/splice.hpp"

namespace tressel::splice {

template <>
struct Splicer<delta::DeltaCursorInternal> {
  using C = delta::DeltaCursorInternal;
  using SE = SpliceEncoder<C>;
  using Rle = Splicer<C::Rle>;
  using Writer = slab::writer::SlabWriter<std::int64_t>;

  // REQUIRES: index <= s.len().
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const slab::Slab& s) {
    auto [run, c] = C::seek(index, s);
    SE se = SE::over(s, c);
    Writer& w = se.encoder.writer();
    w.set_init_abs(s.abs());
    typename Rle::State state;
    if (run) {
      // The prefix is at most the old slab: copied whole into the first new
      // slab, so that no cut falls where the writer's running value is not
      // yet known.
      w.set_locked(true);
      auto inner = Rle::encode_inner(s.bytes(), c.rle, *run, index, w);
      w.set_locked(false);
      state = std::move(inner.state);
      se.post = std::move(inner.post);
    }
    // The absolute value of item index-1 (the slab's start value for 0).
    std::int64_t at = c.abs;
    if (se.post && se.post->value) {
      at = ulno::base::wrapping_sub(at, delta::wrapping_times(se.post->count, *se.post->value));
    }
    se.encoder.state() = delta::DeltaState(std::move(state), at);
    w.set_abs(ulno::base::wrapping_sub(at, se.encoder.state().pending_delta()));
    delete_items(se, del);
    return se;
  }

  // Null runs (post among them) go through as they are until a run with a
  // difference: that one is re-based (flush_twice).
  template <class Enc>
  static std::optional<C> finalize_state(const slab::Slab& s, Enc& enc,
                                         std::optional<Run<std::int64_t>> post, C c) {
    if (post && !post->value) {
      enc.append_chunk(*post);
      post.reset();
    }
    while (!post) {
      post = c.next(s.bytes());
      if (!post) {
        enc.state().flush(enc.writer());
        return std::nullopt;
      }
      if (!post->value) {
        enc.append_chunk(*post);
        post.reset();
      }
    }
    return flush_twice(s, enc, *post, c);
  }

  // The run (n items of difference d) with the cursor just after it: its
  // first item is re-based onto the state's running value, its other items
  // and the next run of the slab follow unchanged; the state is flushed.
  template <class Enc>
  static C flush_twice(const slab::Slab& s, Enc& enc, const Run<std::int64_t>& run, C c) {
    const std::int64_t d = *run.value;
    const std::int64_t first =
        ulno::base::wrapping_sub(c.abs, delta::wrapping_times(run.count - 1, d));
    enc.append(first);
    if (run.count >= 2) enc.append_chunk(Run<std::int64_t>{run.count - 1, d});
    if (const auto next = c.next(s.bytes())) enc.append_chunk(*next);
    enc.state().flush(enc.writer());
    return c;
  }

  // The rest of the slab after c, from the running value c reached.
  static void copy_tail(Writer& w, const slab::Slab& s, const C& c) {
    w.set_abs(c.abs);
    const pack::Bytes bytes = s.bytes();
    const rle::LitRunCursor* lit = c.rle.lit ? &*c.rle.lit : nullptr;
    if (c.rle.offset >= bytes.size()) return;
    const std::uint64_t r = lit && lit->index < lit->len ? lit->len - lit->index : 0;
    w.copy(bytes, c.rle.offset, bytes.size(), r, s.len() - c.pos, 0);
  }
};

}  // namespace tressel::splice
