// The slab edit of raw value columns (the frame is splice.hpp). A raw slab
// has no runs: the bytes before the index and the bytes after the deleted
// range are copied as they are, around the new values' bytes; nothing is
// merged at the seam. The cursor after the deletion is the position of the
// first byte kept (its `pos`), at the slab's end when nothing is kept.
//
// Example: the slab 61 62 63 64, index 1, del 2, the value 78 79 inserted:
// 61 | 78 79 | 64.
#pragma once

#include <cstdint>
#include <optional>

#include "tressel/raw.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"
#include "tressel/splice.hpp"

namespace tressel::splice {

template <>
struct Splicer<raw::RawCursorInternal> {
  using C = raw::RawCursorInternal;
  using SE = SpliceEncoder<C>;
  using Writer = slab::writer::SlabWriter<raw::ByteString>;

  // REQUIRES: index <= s.len() (= its byte length).
  static SE splice_encoder(std::uint64_t index, std::uint64_t del, const slab::Slab& s) {
    const std::uint64_t size = s.byte_len();
    ULNO_ASSERT(index <= size, "raw splice index past the slab's end");
    SE se = SE::over(s, C{});
    se.encoder.writer().copy(s.bytes(), 0, index, 0, index, 0);
    const std::uint64_t kept = size - index;
    se.deleted = del < kept ? del : kept;
    se.overflow = del - se.deleted;
    se.cursor.pos = index + se.deleted;
    return se;
  }

  template <class Enc>
  static std::optional<C> finalize_state(const slab::Slab&, Enc&,
                                         std::optional<Run<raw::ByteString>>, C c) {
    return c;
  }

  static void copy_tail(Writer& w, const slab::Slab& s, const C& c) {
    const std::uint64_t size = s.byte_len();
    if (c.pos >= size) return;
    w.copy(s.bytes(), c.pos, size, 0, size - c.pos, 0);
  }
};

}  // namespace tressel::splice
