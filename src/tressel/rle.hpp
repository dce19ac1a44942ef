// Run-length columns: the byte format and its slab reader, `RleCursor`.
//
// A column (and each of its slabs) is a sequence of runs, back to back,
// with no count or end mark of its own. Every run starts with a header h,
// a signed LEB128 number:
//
//   run        := repeat | literal | nulls
//   repeat     := h (h > 0)  value          h copies of value
//   literal    := h (h < 0)  value{-h}      -h values, one item each
//   nulls      := 00 count                  count nulls (unsigned LEB128)
//
// Values are packed by the column's value type (pack.hpp). Example, an
// unsigned column holding 5 5 5 null null 7 8 9:
//
//   03 05 | 00 02 | 7D 07 08 09
//
// The reader accepts any sequence of these runs, canonical or not (repeat
// runs of one, null runs of 0, equal values in a literal, long LEB128
// forms). It rejects, with a PackError, any number or value that does not
// decode, a literal whose count is not below the length of the bytes, and
// counts or weights whose sums do not fit in 64 bits. A literal whose
// values stop exactly at the end of the bytes ends the read there.
//
// The cursor hands out a repeat run whole, a null run whole, and each value
// of a literal as a run of one. Text values are views into the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle_state.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::rle {

using aggregate::Acc;
using aggregate::Agg;
using cursor::LoadedColumn;
using pack::Bytes;
using pack::Pack;
using pack::PackError;

// The reader's record of the literal run it is in. `index` counts the
// values read so far (1 right after the header); once the literal is used up,
// the one repeat run that follows adds its count, so index exceeds len.
// `head` is the real offset of the literal's header, whatever LEB128 form it
// was stored in; copies of the bytes before a literal cut there.
struct LitRunCursor {
  std::uint64_t index = 0;
  std::size_t offset = 0;  // first value, just after the header
  std::uint64_t len = 0;
  Acc acc = 0;  // the cursor's acc at the header
  std::size_t head = 0;

  // True while values of the literal remain or the position is right after
  // its last value.
  bool within() const noexcept { return index <= len; }

  friend bool operator==(const LitRunCursor&, const LitRunCursor&) = default;
};

template <pack::Packable T, std::size_t B>
class RleCursor : public cursor::CursorBase<RleCursor<T, B>, T> {
 public:
  using Value = T;
  using State = rle_state::RleState<T>;
  using Writer = slab::writer::SlabWriter<T>;
  static constexpr std::size_t kSlabBudget = B;

  std::optional<LitRunCursor> lit;
  std::uint64_t pos = 0;
  std::size_t offset = 0;
  Acc acc = 0;
  std::size_t last_offset = 0;
  Agg min = 0;
  Agg max = 0;

  // The next run at the cursor; none at the end of s. On error the cursor
  // is unchanged. REQUIRES: offset <= s.size() (offsets come from this
  // cursor reading the same bytes).
  std::expected<std::optional<Run<T>>, PackError> try_next(Bytes s) {
    if (offset == s.size()) return std::optional<Run<T>>();
    ULNO_ASSERT(offset < s.size(), "run-length cursor past the end of its bytes");
    const Bytes rest = s.subspan(offset);

    if (lit && lit->index < lit->len) {
      auto v = Pack<T>::unpack(rest);
      if (!v) return std::unexpected(v.error());
      if (!progress(1, v->len, Pack<T>::agg(v->value))) return std::unexpected(too_large());
      lit->index += 1;
      return Run<T>{1, std::move(v->value)};
    }

    auto header = pack::read_sleb(rest);
    if (!header) return std::unexpected(PackError::invalid_number(header.error()));
    const std::int64_t h = header->value;
    const std::size_t b = header->len;

    if (h > 0) {
      auto v = Pack<T>::unpack(rest.subspan(b));
      if (!v) return std::unexpected(v.error());
      const auto count = static_cast<std::uint64_t>(h);
      if (!progress(count, b + v->len, Pack<T>::agg(v->value))) return std::unexpected(too_large());
      if (lit) {
        if (lit->within()) {
          lit->index += count;  // index <= len < s.size() and count < 2^63
        } else {
          lit.reset();
        }
      }
      return Run<T>{count, std::move(v->value)};
    }
    if (h == 0) {
      auto n = pack::read_uleb(rest.subspan(b));
      if (!n) return std::unexpected(PackError::invalid_number(n.error()));
      if (!progress(n->value, b + n->len, 0)) return std::unexpected(too_large());
      lit.reset();
      return Run<T>{n->value, std::nullopt};
    }
    // A literal: every value takes at least one byte, so a count that is not
    // below the byte length cannot be complete.
    const std::uint64_t len = 0 - static_cast<std::uint64_t>(h);
    if (len >= s.size()) return std::unexpected(PackError::bad_format());
    auto v = Pack<T>::unpack(rest.subspan(b));
    if (!v) return std::unexpected(v.error());
    const std::size_t head = offset;
    const Acc before = acc;
    if (!progress(1, b + v->len, Pack<T>::agg(v->value))) return std::unexpected(too_large());
    lit = LitRunCursor{1, head + b, len, before, head};
    return Run<T>{1, std::move(v->value)};
  }

  // A whole column cut into slabs of about B input bytes each: a slab ends
  // right after the run, or the single literal value, that brings the input
  // it covers to B bytes or more. Every run of a value is given to `test`
  // (a callable taking const T& and returning std::optional<std::string>);
  // a message fails the load with InvalidValue.
  template <class Test>
  static std::expected<LoadedColumn, PackError> load_with(Bytes bytes, Test&& test) {
    Writer w(B, true);
    RleCursor c;
    RleCursor start;
    for (;;) {
      auto r = c.try_next(bytes);
      if (!r) return std::unexpected(r.error());
      if (!*r) break;
      if ((*r)->value) {
        if (std::optional<std::string> msg = test(*(*r)->value)) {
          return std::unexpected(PackError::invalid_value(std::move(*msg)));
        }
      }
      if (c.offset - start.offset >= B) {
        load_copy(bytes, w, start, c);
        w.manual_slab_break();
        start = c;
      }
    }
    load_copy(bytes, w, start, c);
    LoadedColumn out{std::move(w).finish(), c.pos};
    compute_min_max(out.slabs);
    return out;
  }

  static std::expected<LoadedColumn, PackError> load(Bytes bytes) {
    return load_with(bytes, [](const T&) { return std::optional<std::string>(); });
  }

  // Hands the items read between cursors s and c (same bytes, s not after c)
  // to the writer as copies of the input bytes. The part of a literal cut by
  // either cursor goes in as bare literal values, under a header the writer
  // writes itself. When s is inside a literal and c is past it, the literal's
  // remaining values and the runs after them are copied separately, so that
  // runs of zero items between the literal and what follows can never be
  // taken for more values of it.
  static void load_copy(Bytes bytes, Writer& w, const RleCursor& s, const RleCursor& c) {
    const std::uint64_t n = c.pos - s.pos;
    const Acc a = c.acc - s.acc;
    if (n == 0) return;
    const bool s_in = s.lit && s.lit->within();
    const bool c_in = c.lit && c.lit->within();
    if (s_in && c_in && s.lit->offset == c.lit->offset) {
      w.copy(bytes, s.offset, c.offset, n, n, a);  // both inside one literal
      return;
    }
    // [from, to) with `items` items and weight `acc`, starting at a header.
    std::size_t from = s.offset;
    std::uint64_t items = n;
    Acc acc = a;
    if (s_in) {
      const std::uint64_t r = s.lit->len - s.lit->index;
      const auto [end, lit_acc] = literal_values_end(bytes, s.offset, r);
      w.copy(bytes, s.offset, end, r, r, lit_acc);
      from = end;
      items -= r;
      acc -= lit_acc;
    }
    if (c_in) {
      const std::uint64_t k = c.lit->index;
      const Acc lit_part = c.acc - c.lit->acc;
      w.copy(bytes, from, c.lit->head, 0, items - k, acc - lit_part);
      w.copy(bytes, c.lit->offset, c.offset, k, k, lit_part);
    } else {
      w.copy(bytes, from, c.offset, 0, items, acc);
    }
  }

  // Sets each slab's least non-zero and greatest value weight. REQUIRES:
  // each slab holds items, nothing but zero-count runs after its last item,
  // and the acc its runs sum to (the slab writer guarantees all three).
  static void compute_min_max(std::span<slab::Slab> slabs) {
    for (slab::Slab& s : slabs) {
      auto [run, c] = RleCursor::seek(s.len(), s);
      ULNO_ASSERT(run.has_value(), "slab without items");
      ULNO_ASSERT(!c.next(s.bytes()).has_value(), "slab bytes go on after its last item");
      ULNO_ASSERT(c.acc == s.acc(), "slab acc differs from its runs");
      s.set_min_max(c.min, c.max);
    }
  }

  friend bool operator==(const RleCursor&, const RleCursor&) = default;

 private:
  // The offset just after the r literal values that start at `at`, and
  // their summed weight. REQUIRES: they were decoded before.
  static std::pair<std::size_t, Acc> literal_values_end(Bytes bytes, std::size_t at,
                                                        std::uint64_t r) {
    Acc acc = 0;
    for (std::uint64_t i = 0; i < r; ++i) {
      auto v = Pack<T>::unpack(bytes.subspan(at));
      ULNO_ASSERT(v.has_value(), "literal value no longer decodes");
      at += v->len;
      acc += Pack<T>::agg(v->value);
    }
    return {at, acc};
  }

  static PackError too_large() { return PackError::invalid_number(ulno::base::LebError::TooLarge); }

  // One step over `count` items taking `bytes` bytes, each of weight w.
  // False, changing nothing, when the item count or acc would pass 2^64.
  bool progress(std::uint64_t count, std::size_t bytes, Agg w) {
    const auto new_pos = ulno::base::checked_add(pos, count);
    const auto weight = ulno::base::checked_mul(count, static_cast<std::uint64_t>(w));
    const auto new_acc = weight ? ulno::base::checked_add(acc, *weight) : std::nullopt;
    if (!new_pos || !new_acc) return false;
    pos = *new_pos;
    acc = *new_acc;
    last_offset = offset;
    offset += bytes;
    if (w != 0) {
      min = aggregate::fold_min(min, w);
      max = aggregate::fold_max(max, w);
    }
    return true;
  }
};

using UintCursor = RleCursor<std::uint64_t, 64>;
using IntCursor = RleCursor<std::int64_t, 64>;
using StrCursor = RleCursor<std::string_view, 128>;

}  // namespace tressel::rle
