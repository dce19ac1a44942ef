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
//
// The full reader takes its run headers from run_header.hpp, which the
// change-column decoders share; that file says where their rules differ.
// The fast paths read the same headers inline and leave every header they
// would reject to the full reader, so each error comes from that one place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
#include "tressel/run_header.hpp"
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
  // pos and acc sum the counts and weights of the runs read (run_iter.hpp).
  static constexpr bool kCountsRuns = true;

  std::optional<LitRunCursor> lit;
  std::uint64_t pos = 0;
  std::size_t offset = 0;
  Acc acc = 0;
  std::size_t last_offset = 0;
  Agg min = 0;
  Agg max = 0;

  // Each field from its initialiser above. Written out so that a
  // value-initialised cursor (`C cursor_{}`, one per slab read) is not first
  // zeroed as a whole, literal record included.
  RleCursor() noexcept {}

  // The next run at the cursor; none at the end of s. On error the cursor
  // is unchanged. REQUIRES: offset <= s.size() (offsets come from this
  // cursor reading the same bytes).
  std::expected<std::optional<Run<T>>, PackError> try_next(Bytes s) {
    if constexpr (std::default_initializable<T>) {
      std::uint64_t count;
      T v{};
      switch (fast_step<true>(s, count, v)) {
        case Step::kValue:
          return std::optional<Run<T>>(Run<T>{count, std::move(v)});
        case Step::kNulls:
          return std::optional<Run<T>>(Run<T>{count, std::nullopt});
        case Step::kEnd:
          return std::optional<Run<T>>();
        case Step::kSlow:
          break;
      }
    }
    return slow_next(s);
  }

  // The next run of count above 0, none at the end (the cursor contract's
  // `next`, read on the fast path). REQUIRES: the bytes decode (checked at
  // load or written by an encoder); text is not checked for UTF-8 again, and
  // a decode error is a broken invariant.
  [[gnu::always_inline]] std::optional<Run<T>> next(Bytes s) {
    for (;;) {
      std::optional<Run<T>> r = next_any(s);
      if (!r || r->count > 0) return r;
    }
  }

  // `next` without passing over runs of no items: try_next on the fast
  // path, for readers that must see every run (the delta reader's running
  // value and bounds). REQUIRES: as for next.
  [[gnu::always_inline]] std::optional<Run<T>> next_any(Bytes s) {
    if constexpr (std::default_initializable<T>) {
      std::uint64_t count;
      T v{};
      const Step st = fast_step<false>(s, count, v);
      if (st == Step::kValue) [[likely]]
        return std::optional<Run<T>>(Run<T>{count, std::move(v)});
      if (st == Step::kNulls) return std::optional<Run<T>>(Run<T>{count, std::nullopt});
      if (st == Step::kEnd) return std::nullopt;
    }
    auto [r, after] = next_slow(*this, s);
    *this = after;
    return r;
  }

  // Hands f (called as f(const Run<T>&)) every run from the cursor to the
  // end of s that `next` would hand out, in order, and leaves the cursor
  // where those calls would. Once f throws, the cursor is spent.
  // REQUIRES: as for next.
  template <class F>
  [[gnu::always_inline]] void for_each(Bytes s, F&& f) {
    for (;;) {
      if constexpr (std::default_initializable<T>) {
        if (!scan(s, f)) return;
      }
      const std::optional<Run<T>> r = next(s);
      if (!r) return;
      f(*r);
    }
  }

 private:
  enum class Step : std::uint8_t { kValue, kNulls, kEnd, kSlow };

  // Reads a value of T at p (n bytes readable) into out: the bytes used, or
  // 0 when it does not decode. Value types without a fast `decode` go
  // through `unpack`.
  template <bool kCheck>
  [[gnu::always_inline]] static std::size_t decode_value(const std::uint8_t* p, std::size_t n,
                                                         T& out) noexcept {
    if constexpr (std::is_same_v<T, std::string_view>) {
      return Pack<T>::template decode<kCheck>(p, n, out);
    } else if constexpr (requires { Pack<T>::decode(p, n, out); }) {
      return Pack<T>::decode(p, n, out);
    } else {
      auto v = Pack<T>::unpack(Bytes(p, n));
      if (!v) return 0;
      out = std::move(v->value);
      return v->len;
    }
  }

  // The common case of try_next without its nested result: the same run
  // (count, and v unless kNulls) and the same change of the cursor, or
  // kSlow, changing nothing, whenever the full reader must decide (an
  // error, an overflow, an offset past the end). Every read is bounded by
  // what remains of s. kCheck false skips the UTF-8 check of text.
  template <bool kCheck>
  [[gnu::always_inline]] Step fast_step(Bytes s, std::uint64_t& count, T& v) {
    const std::size_t n = s.size();
    if (offset >= n) return offset == n ? Step::kEnd : Step::kSlow;
    const std::uint8_t* p = s.data() + offset;
    const std::size_t left = n - offset;
    if (lit && lit->index < lit->len) {
      const std::size_t used = decode_value<kCheck>(p, left, v);
      if (used == 0 || !progress(1, used, Pack<T>::agg(v))) return Step::kSlow;
      lit->index += 1;
      count = 1;
      return Step::kValue;
    }
    std::int64_t h;
    const std::size_t hb = pack::decode_sleb(p, left, h);
    if (hb == 0) return Step::kSlow;
    const std::uint8_t* q = p + hb;
    const std::size_t rest = left - hb;
    if (h > 0) {
      const std::size_t used = decode_value<kCheck>(q, rest, v);
      count = static_cast<std::uint64_t>(h);
      if (used == 0 || !progress(count, hb + used, Pack<T>::agg(v))) return Step::kSlow;
      if (lit) {
        if (lit->within()) {
          lit->index += count;
        } else {
          lit.reset();
        }
      }
      return Step::kValue;
    }
    if (h == 0) {
      const std::size_t used = pack::decode_uleb(q, rest, count);
      if (used == 0 || !progress(count, hb + used, 0)) return Step::kSlow;
      lit.reset();
      return Step::kNulls;
    }
    const std::uint64_t len = 0 - static_cast<std::uint64_t>(h);
    if (len >= n) return Step::kSlow;
    const std::size_t used = decode_value<kCheck>(q, rest, v);
    const std::size_t head = offset;
    const Acc before = acc;
    if (used == 0 || !progress(1, hb + used, Pack<T>::agg(v))) return Step::kSlow;
    lit = LitRunCursor{1, head + hb, len, before, head};
    count = 1;
    return Step::kValue;
  }

  // for_each's reader: the runs fast_step would read, handed to f, with the
  // cursor's fields kept in locals and stored back once. A literal's values
  // go out from one loop, its item count and the most weight it can add
  // checked once. False at the end of s; true, with the cursor just before
  // the run, when the run needs the full reader (an error, an overflow, an
  // offset past the end).
  template <class F>
  [[gnu::always_inline]] bool scan(Bytes s, F& f) {
    const std::uint8_t* const p = s.data();
    const std::size_t n = s.size();
    std::size_t off = offset;
    std::size_t last = last_offset;
    std::uint64_t ps = pos;
    Acc a = acc;
    // The least non-zero weight less one, wrapping: 0 (none yet) becomes the
    // greatest Agg, which a weighted value always beats, and a weight of 0
    // never beats anything, so the fold needs no test.
    Agg lo_less = min - 1;
    Agg hi = max;
    // The literal record's index and length; its other fields are stored
    // when its header is read.
    bool in_lit = lit.has_value();
    std::uint64_t li = in_lit ? lit->index : 0;
    std::uint64_t ll = in_lit ? lit->len : 0;
    const auto store = [&] {
      offset = off;
      last_offset = last;
      pos = ps;
      acc = a;
      min = lo_less + 1;
      max = hi;
      if (in_lit) {
        lit->index = li;
      } else {
        lit.reset();
      }
    };
    // progress on the locals: past `count` items of weight w in `bytes`
    // bytes; false, changing nothing, when the counts would pass 2^64.
    const auto step = [&](std::uint64_t count, Agg w, std::size_t bytes) {
      std::uint64_t new_pos;
      Acc new_acc;
      if (!add_items(ps, a, count, w, new_pos, new_acc)) return false;
      ps = new_pos;
      a = new_acc;
      lo_less = std::min<Agg>(lo_less, w - 1);
      hi = std::max(hi, w);
      last = off;
      off += bytes;
      return true;
    };
    for (;;) {
      if (in_lit && li < ll) {
        const std::uint64_t left = ll - li;
        std::uint64_t end_pos;
        Acc most;
        if (!add_items(ps, a, left, ~Agg{0}, end_pos, most)) break;
        // Pointers and a count down drive the loop, so that the running sums
        // stay in registers.
        const std::uint8_t* at = p + off;
        const std::uint8_t* const end = p + n;
        const std::uint8_t* prev = p + last;
        std::uint64_t k = left;
        Run<T> run{1, T{}};
        for (; k != 0; --k) {
          const std::size_t used =
              decode_value<false>(at, static_cast<std::size_t>(end - at), *run.value);
          if (used == 0) break;
          const Agg w = Pack<T>::agg(*run.value);
          a += w;
          lo_less = std::min<Agg>(lo_less, w - 1);
          hi = std::max(hi, w);
          prev = at;
          at += used;
          f(std::as_const(run));
        }
        off = static_cast<std::size_t>(at - p);
        last = static_cast<std::size_t>(prev - p);
        ps += left - k;
        li += left - k;
        if (k != 0 && off < n) break;  // a value that does not decode
      }
      if (off >= n) {
        if (off > n) break;
        store();
        return false;
      }
      std::int64_t h;
      const std::size_t hb = pack::decode_sleb(p + off, n - off, h);
      if (hb == 0) break;
      const std::uint8_t* const q = p + off + hb;
      const std::size_t rest = n - off - hb;
      if (h > 0) {
        const auto count = static_cast<std::uint64_t>(h);
        Run<T> run{count, T{}};
        const std::size_t used = decode_value<false>(q, rest, *run.value);
        if (used == 0) break;
        if (!step(count, Pack<T>::agg(*run.value), hb + used)) break;
        if (in_lit) {
          if (li <= ll) {
            li += count;
          } else {
            in_lit = false;
          }
        }
        f(std::as_const(run));
        continue;
      }
      if (h == 0) {
        std::uint64_t count;
        const std::size_t used = pack::decode_uleb(q, rest, count);
        std::uint64_t new_pos;
        if (used == 0 || __builtin_add_overflow(ps, count, &new_pos)) break;
        ps = new_pos;
        last = off;
        off += hb + used;
        in_lit = false;
        if (count != 0) f(Run<T>{count, std::nullopt});
        continue;
      }
      const std::uint64_t len = 0 - static_cast<std::uint64_t>(h);
      if (len >= n) break;
      Run<T> run{1, T{}};
      const std::size_t used = decode_value<false>(q, rest, *run.value);
      if (used == 0) break;
      const std::size_t head = off;
      const Acc before = a;
      if (!step(1, Pack<T>::agg(*run.value), hb + used)) break;
      lit = LitRunCursor{1, head + hb, len, before, head};
      in_lit = true;
      li = 1;
      ll = len;
      f(std::as_const(run));
    }
    store();
    return true;
  }

  enum class Read : std::uint8_t { kRun, kEnd, kError };

  // try_next for the loader, without the nested result on the fast path:
  // the run's count and value (none for nulls), the end, or the error.
  Read read_run(Bytes s, std::uint64_t& count, std::optional<T>& value,
                std::optional<PackError>& err) {
    if constexpr (std::default_initializable<T>) {
      T v{};
      switch (fast_step<true>(s, count, v)) {
        case Step::kValue:
          value = std::move(v);
          return Read::kRun;
        case Step::kNulls:
          value.reset();
          return Read::kRun;
        case Step::kEnd:
          return Read::kEnd;
        case Step::kSlow:
          break;
      }
    }
    auto r = slow_next(s);
    if (!r) {
      err = std::move(r.error());
      return Read::kError;
    }
    if (!*r) return Read::kEnd;
    count = (*r)->count;
    value = std::move((*r)->value);
    return Read::kRun;
  }

  // next when the fast read gives up: the run of any count, none at the end,
  // and the cursor after it.
  // The cursor goes in and out by value, so that `next` never lets the
  // address of its cursor escape and the compiler may keep it in registers.
  [[gnu::noinline]] static std::pair<std::optional<Run<T>>, RleCursor> next_slow(RleCursor c,
                                                                                 Bytes s) {
    auto r = c.slow_next(s);
    if (!r) ulno::base::invariant_failure("column slab does not decode: " + r.error().debug());
    return {std::move(*r), c};
  }

  // try_next in full, giving every error.
  std::expected<std::optional<Run<T>>, PackError> slow_next(Bytes s) {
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

    auto header =
        run_header::read_run_header(rest, s.size(), run_header::LiteralCheck::kAgainstBytes);
    if (!header) {
      return std::unexpected(header.error().kind == run_header::HeaderError::Kind::kNumber
                                 ? PackError::invalid_number(header.error().leb)
                                 : PackError::bad_format());
    }
    const std::size_t b = header->len;

    if (header->kind == run_header::RunKind::kRepeat) {
      auto v = Pack<T>::unpack(rest.subspan(b));
      if (!v) return std::unexpected(v.error());
      const std::uint64_t count = header->count;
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
    if (header->kind == run_header::RunKind::kNulls) {
      auto n = pack::read_uleb(rest.subspan(b));
      if (!n) return std::unexpected(PackError::invalid_number(n.error()));
      if (!progress(n->value, b + n->len, 0)) return std::unexpected(too_large());
      lit.reset();
      return Run<T>{n->value, std::nullopt};
    }
    // A literal, whose count the header reader checked against the bytes.
    const std::uint64_t len = header->count;
    auto v = Pack<T>::unpack(rest.subspan(b));
    if (!v) return std::unexpected(v.error());
    const std::size_t head = offset;
    const Acc before = acc;
    if (!progress(1, b + v->len, Pack<T>::agg(v->value))) return std::unexpected(too_large());
    lit = LitRunCursor{1, head + b, len, before, head};
    return Run<T>{1, std::move(v->value)};
  }

 public:
  // A whole column cut into slabs of about B input bytes each: a slab ends
  // right after the run, or the single literal value, that brings the input
  // it covers to B bytes or more. Every run of a value is given to `test`
  // (a callable taking const T& and returning std::optional<std::string>);
  // a message fails the load with InvalidValue. Every run, valued or not,
  // is given to test() where the test takes that call (cursor.hpp).
  template <class Test>
  static std::expected<LoadedColumn, PackError> load_with(Bytes bytes, Test&& test) {
    Writer w(B, true);
    RleCursor c;
    RleCursor start;
    // Least non-zero and greatest value weight of each slab cut, in order:
    // one pass sets what compute_min_max would find by reading the slabs.
    std::vector<std::pair<Agg, Agg>> bounds;
    Agg lo = 0;
    Agg hi = 0;
    const auto cut = [&] {
      if (c.pos != start.pos) bounds.emplace_back(lo, hi);
      lo = 0;
      hi = 0;
    };
    std::optional<PackError> err;
    std::optional<T> value;
    for (;;) {
      std::uint64_t count;
      const Read got = c.read_run(bytes, count, value, err);
      if (got == Read::kError) return std::unexpected(std::move(*err));
      if (got == Read::kEnd) break;
      if (auto failed = cursor::check_run(test)) return std::unexpected(std::move(*failed));
      if (value) {
        if (std::optional<std::string> msg = test(*value)) {
          return std::unexpected(PackError::invalid_value(std::move(*msg)));
        }
        if (count > 0) {
          const Agg wt = Pack<T>::agg(*value);
          if (wt != 0) {
            lo = aggregate::fold_min(lo, wt);
            hi = aggregate::fold_max(hi, wt);
          }
        }
      }
      if (c.offset - start.offset >= B) {
        load_copy(bytes, w, start, c);
        w.manual_slab_break();
        cut();
        start = c;
      }
    }
    load_copy(bytes, w, start, c);
    cut();
    LoadedColumn out{std::move(w).finish(), c.pos};
    ULNO_ASSERT(out.slabs.size() == bounds.size(), "loaded slabs differ from the cuts made");
    slab::pool_bytes(out.slabs);
    for (std::size_t i = 0; i < out.slabs.size(); ++i)
      out.slabs[i].set_min_max(bounds[i].first, bounds[i].second);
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

  // The item count and acc after `count` more items of weight w: false when
  // either would pass 2^64.
  static bool add_items(std::uint64_t pos, Acc acc, std::uint64_t count, Agg w,
                        std::uint64_t& new_pos, Acc& new_acc) noexcept {
    Acc weight;
    return !__builtin_add_overflow(pos, count, &new_pos) &&
           !__builtin_mul_overflow(count, Acc{w}, &weight) &&
           !__builtin_add_overflow(acc, weight, &new_acc);
  }

  // One step over `count` items taking `bytes` bytes, each of weight w.
  // False, changing nothing, when the item count or acc would pass 2^64.
  bool progress(std::uint64_t count, std::size_t bytes, Agg w) noexcept {
    std::uint64_t new_pos;
    Acc new_acc;
    if (!add_items(pos, acc, count, w, new_pos, new_acc)) return false;
    pos = new_pos;
    acc = new_acc;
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

#include "tressel/rle_splice.hpp"  // IWYU pragma: export (the slab edit)
