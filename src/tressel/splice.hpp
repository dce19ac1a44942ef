// Editing one slab: delete `del` items at `index` and insert new values
// there, giving the slabs that take the old slab's place. The old slab is
// only read; its bytes before and after the edit travel as byte ranges and
// are never re-encoded.
//
// The edit runs through a `SpliceEncoder`, made by the cursor type's
//   C::splice_encoder(index, del, slab)
// which copies the slab's head into a fresh unlocked writer (cut at the slab
// budget), puts the part of the run holding item index-1 into the encoder
// state, passes over the items to delete and stops the cursor after them,
// keeping the rest of the last run read as `post`. The values are appended
// through its encoder; `finish` then calls
//   C::finalize_state(slab, encoder, post, cursor)
// which feeds `post` and what follows it in the old slab through the state
// (so that they merge with the last new values) and flushes it, and copies
// the rest of the old slab from the cursor it gives back as one byte range.
// Each encoding gives these steps, and the copy of the rest (`copy_tail`),
// in its specialisation of `Splicer<C>`.
//
// Example, an unsigned slab 05 01 | 7E 02 03 (1 1 1 1 1 2 3): splice(index 3,
// del 3, {7}) copies nothing before the run of 1s, holds Run(3, 1), passes
// over the last two 1s and the 2, appends 7 and merges 3 from the literal:
// 03 01 | 7E 07 03.
#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/cursor.hpp"
#include "tressel/maybe_packable.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::splice {

using aggregate::Acc;
using slab::Slab;

// What a slab splice hands back.
struct SpliceResult {
  std::vector<Slab> slabs;     // replace the edited slab; none when no item is left
  std::uint64_t added = 0;     // items the values added
  std::uint64_t deleted = 0;   // items removed from this slab
  std::uint64_t overflow = 0;  // items still to delete after this slab
  Acc acc = 0;                 // weight of the slab's items before index
};

// The state of one slab edit. `slab` is borrowed: it must outlive the
// encoder, whose writer refers to its bytes until `finish`.
template <class C>
struct SpliceEncoder {
  using T = typename C::Value;

  encoder::Encoder<C> encoder{false};
  const Slab* slab = nullptr;
  C cursor{};
  std::optional<Run<T>> post;
  Acc acc = 0;
  std::uint64_t deleted = 0;
  std::uint64_t overflow = 0;

  // The splice encoder of an edit of s, its cursor where the seek left it;
  // the writer is empty and unlocked.
  static SpliceEncoder over(const Slab& s, C c) {
    SpliceEncoder se;
    se.slab = &s;
    se.cursor = std::move(c);
    return se;
  }

  // Joins the rest of the old slab onto what was appended and returns the
  // new slabs (none when nothing holds items); min and max are left 0.
  std::vector<Slab> finish() && {
    std::optional<C> c = C::finalize_state(*slab, encoder, std::move(post), cursor);
    if (c) Splicer<C>::copy_tail(encoder.writer(), *slab, *c);
    return std::move(encoder.writer()).finish();
  }
};

// A cursor type that edits slabs: its Splicer gives the three steps.
template <class C>
concept SpliceCursor = cursor::ColumnCursor<C> &&
    requires(std::uint64_t n, const Slab& s, encoder::Encoder<C>& e,
             slab::writer::SlabWriter<typename C::Value>& w,
             std::optional<Run<typename C::Value>> p, C c) {
  { Splicer<C>::splice_encoder(n, n, s) } -> std::same_as<SpliceEncoder<C>>;
  { Splicer<C>::finalize_state(s, e, std::move(p), c) } -> std::same_as<std::optional<C>>;
  Splicer<C>::copy_tail(w, s, c);
};

// The deletion step of a splice encoder whose head, state and `post` are
// set: passes over del items, first from `post`, then run by run with the
// cursor (runs of no items skipped); a run cut by the end of the deletion
// keeps its other items as `post`. Items past the slab's end are `overflow`.
template <class C>
void delete_items(SpliceEncoder<C>& se, std::uint64_t del) {
  const auto bytes = se.slab->bytes();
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

namespace detail {

template <class C>
struct ItemOf {
  using type = std::optional<typename C::Value>;
};
template <class C>
requires requires {
  typename C::SpliceItem;
}
struct ItemOf<C> {
  using type = typename C::SpliceItem;
};

}  // namespace detail

// The element type of a cursor type's value sequences: an optional value
// unless the cursor names its own (`C::SpliceItem`).
template <class C>
using SpliceItem = typename detail::ItemOf<C>::type;

// Appends one element: the items it adds and its weight. A cursor type with
// its own element type supplies `C::splice_append(encoder, element)`. An
// owned value of a view-typed column (text, byte strings) is moved into
// `keep`, which must outlive the encoder's writer.
template <class C, class V>
std::pair<std::uint64_t, Acc> append_item(encoder::Encoder<C>& enc, V&& v,
                                          pack::OwnedValues& keep) {
  if constexpr (requires { C::splice_append(enc, std::forward<V>(v)); }) {
    return C::splice_append(enc, std::forward<V>(v));
  } else {
    using T = typename C::Value;
    std::optional<T> item;
    if constexpr (pack::HandsOverOwned<V&&, T>) {
      item = keep.maybe_packable(pack::OptionalOf<V>(std::forward<V>(v)));
    } else {
      item = std::optional<T>(std::forward<V>(v));
    }
    const Acc w = item ? pack::Pack<T>::agg(*item) : 0;
    return {enc.append(std::move(item)), w};
  }
}

// Edits one slab: deletes del items from index on (those past the slab's
// end come back as `overflow`) and inserts the values [first, last) there,
// read once, in order. Text and byte-string values handed over owned (the
// range yields std::string or std::vector<std::uint8_t>, bare or optional,
// not as lvalues) are taken over by the splice; values the range yields as
// lvalues or views are borrowed. REQUIRES: index <= s.len(); borrowed values
// outlive the call. A broken count or sum is an invariant failure.
template <SpliceCursor C, std::input_iterator It, std::sentinel_for<It> End>
SpliceResult splice(const Slab& s, std::uint64_t index, std::uint64_t del, It first, End last) {
  ULNO_ASSERT(index <= s.len(), "slab splice index past the slab's end");
  pack::OwnedValues keep;  // outlives `se`, whose writer views what it keeps
  SpliceEncoder<C> se = C::splice_encoder(index, del, s);
  std::uint64_t added = 0;
  Acc appended = 0;
  for (; first != last; ++first) {
    const auto [n, w] = append_item<C>(se.encoder, *first, keep);
    added += n;
    appended += w;
  }
  SpliceResult out;
  out.added = added;
  out.deleted = se.deleted;
  out.overflow = se.overflow;
  out.acc = se.acc;
  out.slabs = std::move(se).finish();
  if (out.deleted == 0) {
    Acc acc = 0;
    std::uint64_t len = 0;
    for (const Slab& n : out.slabs) {
      acc += n.acc();
      len += n.len();
    }
    if (acc != s.acc() + appended) [[unlikely]]
      ulno::base::invariant_failure("slab splice acc " + std::to_string(acc) +
                                    " != " + std::to_string(s.acc() + appended));
    if (len != s.len() + added) [[unlikely]]
      ulno::base::invariant_failure("slab splice len " + std::to_string(len) +
                                    " != " + std::to_string(s.len() + added));
  }
  return out;
}

template <SpliceCursor C, std::ranges::input_range R>
SpliceResult splice(const Slab& s, std::uint64_t index, std::uint64_t del, R&& values) {
  return splice<C>(s, index, del, std::ranges::begin(values), std::ranges::end(values));
}

// A deletion only.
template <SpliceCursor C>
SpliceResult splice(const Slab& s, std::uint64_t index, std::uint64_t del) {
  return splice<C>(s, index, del, std::ranges::empty_view<SpliceItem<C>>{});
}

}  // namespace tressel::splice
