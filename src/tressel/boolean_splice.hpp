// The slab edit of boolean columns (the frame is splice.hpp). The counts in
// front of the run that holds item index-1 are copied as they are; that
// run's items before index are the state's pending run. At the seam the
// pending run absorbs `post` or the next count of the old slab when they
// hold the same value, so the counts keep alternating, and the rest of the
// slab is copied from the first count of the other value.
//
// Example: the slab 02 03 (F F T T T), index 3 (inside the true run), one
// true appended: the state holds 1 true, grows to 2, absorbs the 2 trues
// after the index: 02 04.
#pragma once

#include <cstdint>
#include <optional>

#include "tressel/boolean.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"
#include "tressel/splice.hpp"

namespace tressel::splice {

template <>
struct Splicer<boolean::BooleanCursorInternal> {
  using C = boolean::BooleanCursorInternal;
  using SE = SpliceEncoder<C>;
  using Writer = slab::writer::SlabWriter<bool>;

  // REQUIRES: index <= s.len().
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const slab::Slab& s) {
    auto [run, c] = C::seek(index, s);
    SE se = SE::over(s, c);
    if (run) {
      const bool v = run->value.value_or(false);
      const std::uint64_t after = c.pos - index;
      se.encoder.writer().copy(s.bytes(), 0, c.last_offset, 0, c.pos - run->count,
                               c.acc - (v ? run->count : 0));
      se.encoder.state() = boolean::BooleanState(run->count - after, v, true);
      if (after > 0) se.post = Run<bool>{after, v};
    }
    delete_items(se, del);
    return se;
  }

  template <class Enc>
  static std::optional<C> finalize_state(const slab::Slab& s, Enc& enc,
                                         std::optional<Run<bool>> post, C c) {
    Writer& w = enc.writer();
    const bool value = enc.state().value();
    std::uint64_t count = enc.state().count();
    if (post) {
      const bool pv = post->value.value_or(false);
      if (pv != value) {
        w.flush_bool_run(count, value);
        w.flush_bool_run(post->count, pv);
        return c;
      }
      count += post->count;
    }
    const pack::Bytes bytes = s.bytes();
    for (;;) {
      // A count that does not decode ends the merge as the slab's end does
      // (the slab was decoded when it was made, so this does not happen).
      if (c.offset >= bytes.size()) {
        w.flush_bool_run(count, value);
        return std::nullopt;
      }
      const auto n = pack::read_uleb(bytes.subspan(c.offset));
      if (!n) {
        w.flush_bool_run(count, value);
        return std::nullopt;
      }
      if (n->value != 0 && c.value != value) {
        w.flush_bool_run(count, value);
        return c;
      }
      const bool merge = n->value != 0;
      const bool v = c.value;
      c.pos += n->value;
      if (v) c.acc += n->value;
      c.last_offset = c.offset;
      c.offset += n->len;
      c.value = !c.value;
      if (merge) {
        w.flush_bool_run(count + n->value, value);
        return c;
      }
    }
  }

  // The counts after c; a slab that the writer opens for them begins with a
  // false count, which it adds when the first of them is a true count.
  static void copy_tail(Writer& w, const slab::Slab& s, const C& c) {
    const pack::Bytes bytes = s.bytes();
    if (c.offset >= bytes.size()) return;
    w.copy(bytes, c.offset, bytes.size(), 0, s.len() - c.pos, s.acc() - c.acc, c.value);
  }
};

}  // namespace tressel::splice
