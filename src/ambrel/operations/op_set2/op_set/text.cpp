// The visible text of an object: one piece per visible op, in row order. Two
// ops left visible on one element by concurrent overwrites give two pieces,
// so the text loses neither value and every position agrees with the
// `text_width` index column.
//
// The text is read run by run, never row by row: the object's rows are cut
// into segments where the runs of visibility (visible.hpp, VisibleRuns), of
// the action column and of the value metadata column meet, so that a
// segment is a run of rows with one visibility, one action and one value
// metadata. The value column holds the values of a segment's rows back to
// back, so a segment of strings is one stretch of the value column, copied
// at once; any other visible value is U+FFFC, written as many times as the
// segment has rows. Example: "a", a null value, "c" and "d" typed as
// one-byte strings, then "c" deleted:
//   rows     a     null  c     d
//   visible  T     T     F     T        value column  61 63 64
//   action   Set   Set   Set   Set      (one run of 4)
//   meta     str1  null  str1  str1     (str1: a string of one byte)
// gives the segments "a" (value byte 0), U+FFFC, a hidden row (its byte 1
// passed over) and "d" (byte 2): "a" EF BF BC "d".
//
// The text is read twice: once to add up its length from the runs alone,
// once to copy it into a buffer of exactly that length, which is written
// once and never grows. Rows are trusted here (the load read each of them
// strictly), so a string is not checked for UTF-8 again. Both passes poll
// the process's cancel flag, the copy also between large fills.
#include <cstring>
#include <new>
#include <utility>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"
#include "platform/cancel.hpp"
#include "platform/memory.hpp"

namespace ambrel::op_set2::op_set {

namespace {

constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC
// A large fill is made in pieces of this size, with a poll between them.
constexpr std::size_t kFillPiece = std::size_t{64} << 20;
// A text's buffer of this size or more has its pages backed before the copy.
constexpr std::size_t kBackAheadBytes = std::size_t{4} << 20;

using tressel::Run;

enum class Walked : std::uint8_t { Done, Cancelled, Stopped };

// A run of rows held while the other columns' runs catch up.
template <class C>
struct HeldRun {
  op_iter::Reader<C> reader;
  Run<typename C::Value> run{};

  // Refills an empty run; false when the column has no more rows.
  bool ready() {
    while (run.count == 0) {
      auto next = reader.next_run();
      if (!next) return false;
      run = std::move(*next);
    }
    return true;
  }
};

// Hands f(action, meta, count, value_pos) every segment of visible rows of
// `rows`, value_pos being the byte of the value column where the first of
// their values starts; false from f stops the walk (Stopped). The walk ends
// Done at the end of the rows or at a visible row whose action or metadata
// cell is null (such a row does not read, so the text ends there), and
// Cancelled once the cancel flag is seen raised.
template <class F>
Walked for_each_visible_segment(const OpSet& set, PosRange rows, const clock::Clock* clock, F&& f) {
  visible::VisibleRuns vis(set, clock, rows);
  HeldRun<op_iter::ActionCursor> actions{op_iter::reader(set.cols().action, rows)};
  HeldRun<op_iter::MetaCursor> metas{op_iter::reader(set.cols().value_meta, rows)};
  std::uint64_t value_pos = metas.reader.current_acc();
  std::uint64_t turns = 0;
  while (const auto v = vis.next()) {
    std::uint64_t left = v->count;
    while (left > 0) {
      if (ulno::platform::cancel_due(turns++)) return Walked::Cancelled;
      if (!actions.ready() || !metas.ready()) return Walked::Done;
      std::uint64_t k = left;
      if (actions.run.count < k) k = actions.run.count;
      if (metas.run.count < k) k = metas.run.count;
      const std::optional<meta::ValueMeta>& m = metas.run.value;
      if (v->visible) {
        if (!actions.run.value || !m) return Walked::Done;
        if (!f(*actions.run.value, *m, k, value_pos)) return Walked::Stopped;
      }
      // The value column's weight of a row, as its running offset counts it.
      const std::uint64_t weight = m ? tressel::pack::Pack<meta::ValueMeta>::agg(*m) : 0;
      std::uint64_t passed = 0;
      if (__builtin_mul_overflow(k, weight, &passed) ||
          __builtin_add_overflow(value_pos, passed, &value_pos))
        return Walked::Done;
      left -= k;
      actions.run.count -= k;
      metas.run.count -= k;
    }
  }
  return Walked::Done;
}

// The bytes one row of a segment gives: its string's length for a Set of
// a string, nothing for a Mark, U+FFFC for any other.
std::uint64_t piece_bytes(types::Action action, meta::ValueMeta m) {
  if (action == types::Action::Mark) return 0;
  if (action == types::Action::Set && m.type_code() == 6) return m.length();
  return kObject.size();
}

// The text's length in bytes; none when it was cancelled. A length past
// what a size can hold is a buffer no allocation could give: std::bad_alloc.
std::optional<std::size_t> measure(const OpSet& set, PosRange rows, const clock::Clock* clock) {
  std::size_t total = 0;
  bool overflow = false;
  const Walked w = for_each_visible_segment(
      set, rows, clock,
      [&](types::Action action, meta::ValueMeta m, std::uint64_t k, std::uint64_t) {
        std::uint64_t bytes = 0;
        overflow = __builtin_mul_overflow(k, piece_bytes(action, m), &bytes) ||
                   __builtin_add_overflow(total, bytes, &total);
        return !overflow;
      });
  if (overflow) throw std::bad_alloc();
  if (w == Walked::Cancelled) return std::nullopt;
  return total;
}

// Writes `piece` n times at `out`, doubling what is written, in fills of
// at most kFillPiece with a poll between them; false once cancelled.
bool repeat(char* out, std::string_view piece, std::uint64_t n) {
  const std::size_t total = static_cast<std::size_t>(n) * piece.size();
  if (total == 0) return true;
  std::memcpy(out, piece.data(), piece.size());
  std::size_t done = piece.size();
  while (done < total) {
    std::size_t step = done < total - done ? done : total - done;
    if (step > kFillPiece) step = kFillPiece - kFillPiece % piece.size();
    std::memcpy(out + done, out, step);
    done += step;
    if (step >= kFillPiece && ulno::platform::cancel_requested()) return false;
  }
  return true;
}

// Copies the text into out[0, size); the bytes written (size unless the
// rows ran short of what measure() counted), or none when cancelled.
std::optional<std::size_t> copy(const OpSet& set, PosRange rows, const clock::Clock* clock,
                                char* out, std::size_t size) {
  tressel::raw::RawValueReader values(set.cols().value.slabs());
  std::size_t at = 0;
  bool cancelled = false;
  const Walked w = for_each_visible_segment(
      set, rows, clock,
      [&](types::Action action, meta::ValueMeta m, std::uint64_t k, std::uint64_t value_pos) {
        const std::uint64_t each = piece_bytes(action, m);
        if (each == 0) return true;
        if (k > (size - at) / each) return false;
        if (action != types::Action::Set || m.type_code() != 6) {
          if (!repeat(out + at, kObject, k)) {
            cancelled = true;
            return false;
          }
          at += static_cast<std::size_t>(k * each);
          return true;
        }
        // The strings of the segment's rows lie back to back in the value
        // column; a value never straddles two slabs, so they are taken a
        // slab's worth at a time.
        if (values.pos() != value_pos) values.jump_to(value_pos);
        for (std::uint64_t left = k; left > 0;) {
          std::uint64_t n = 1;
          if (const tressel::slab::Slab* s = values.current()) {
            const std::uint64_t fit = (s->bytes().size() - values.offset()) / each;
            n = fit == 0 ? 1 : fit < left ? fit : left;
          }
          tressel::pack::Bytes bytes;
          tressel::raw::ReadRawError err;
          if (!values.read_into(static_cast<std::size_t>(n * each), bytes, err)) return false;
          std::memcpy(out + at, bytes.data(), bytes.size());
          at += bytes.size();
          left -= n;
        }
        return true;
      });
  if (w == Walked::Cancelled || cancelled) return std::nullopt;
  return at;
}

}  // namespace

std::optional<std::string> OpSet::text(ObjId obj, std::optional<clock::Clock> clock) const {
  const PosRange rows = obj_range(obj);
  const clock::Clock* at = clock ? &*clock : nullptr;
  const auto size = measure(*this, rows, at);
  if (!size) return std::nullopt;
  std::string out;
  bool cancelled = false;
  out.resize_and_overwrite(*size, [&](char* p, std::size_t n) {
    const auto written = copy(*this, rows, at, p, n);
    cancelled = !written;
    return written.value_or(0);
  });
  if (cancelled) return std::nullopt;
  return out;
}

bool OpSet::text_into(ObjId obj, const clock::Clock* clock, ulno::base::SecretBytes& out) const {
  out.clear();
  const PosRange rows = obj_range(obj);
  const auto size = measure(*this, rows, clock);
  if (!size) return false;
  if (*size == 0) return true;
  std::optional<std::size_t> written;
  out.append_for_overwrite(*size, [&](std::span<std::uint8_t> buf) {
    // A long text's fresh pages are backed ahead of the copy, in huge pages
    // where the kernel has them: one fault each instead of one per page.
    if (buf.size() >= kBackAheadBytes) ulno::platform::prefault_huge(buf.data(), buf.size());
    written = copy(*this, rows, clock, reinterpret_cast<char*>(buf.data()), buf.size());
    // Bytes the copy did not reach are set, so that none is left unwritten.
    const std::size_t kept = written.value_or(0);
    std::memset(buf.data() + kept, 0, buf.size() - kept);
  });
  if (!written) {
    out.clear();
    return false;
  }
  out.resize(*written);
  return true;
}

}  // namespace ambrel::op_set2::op_set
