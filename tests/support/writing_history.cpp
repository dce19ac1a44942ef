// Real-shaped writing for tests and benchmarks. The text is kept as the op
// counters of its characters in a gap buffer whose gap sits at the cursor,
// so typing, backspaces and short moves cost what they touch, and a jump
// costs its distance once.
#include "support/writing_history.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "support/prose.hpp"

namespace ulno_test {

// A named namespace: the support library compiles as one unit.
namespace writing {

namespace h = history;

constexpr h::Id kText{1, 0};

// The text's characters, by op counter, around a gap at the cursor.
class GapText {
 public:
  std::size_t size() const { return buf_.size() - (gap_end_ - gap_begin_); }
  std::size_t cursor() const { return gap_begin_; }
  std::uint64_t at(std::size_t i) const {
    return i < gap_begin_ ? buf_[i] : buf_[i + (gap_end_ - gap_begin_)];
  }
  // REQUIRES: pos <= size().
  void move_to(std::size_t pos) {
    if (pos < gap_begin_) {
      const std::size_t n = gap_begin_ - pos;
      std::copy_backward(buf_.begin() + static_cast<std::ptrdiff_t>(pos),
                         buf_.begin() + static_cast<std::ptrdiff_t>(gap_begin_),
                         buf_.begin() + static_cast<std::ptrdiff_t>(gap_end_));
      gap_begin_ -= n;
      gap_end_ -= n;
    } else if (pos > gap_begin_) {
      const std::size_t n = pos - gap_begin_;
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(gap_end_),
                buf_.begin() + static_cast<std::ptrdiff_t>(gap_end_ + n),
                buf_.begin() + static_cast<std::ptrdiff_t>(gap_begin_));
      gap_begin_ += n;
      gap_end_ += n;
    }
  }
  void insert(std::uint64_t counter) {
    if (gap_begin_ == gap_end_) {
      const std::size_t extra = std::max<std::size_t>(1024, buf_.size());
      buf_.insert(buf_.begin() + static_cast<std::ptrdiff_t>(gap_end_), extra, 0);
      gap_end_ += extra;
    }
    buf_[gap_begin_++] = counter;
  }
  // The character left of the cursor, removed. REQUIRES: cursor() > 0.
  std::uint64_t erase_before() { return buf_[--gap_begin_]; }

 private:
  std::vector<std::uint64_t> buf_;
  std::size_t gap_begin_ = 0;
  std::size_t gap_end_ = 0;
};

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : rng_(seed) {}

  Writing run(std::size_t keystrokes) {
    w_.history.actors = {ChunkBytes(16, 0x33)};
    w_.history.changes.push_back(
        h::Change{.ops = {h::Op{.key = h::Key::map("text"), .action = h::Action::MakeText}}});
    for (std::size_t k = 0; k < keystrokes; ++k) {
      if (until_jump_-- == 0) jump();
      h::Change c{.seq = k + 2,
                  .start_op = next_,
                  .time = static_cast<std::int64_t>(1'700'000'000 + k),
                  .deps = {k}};
      keystroke(c);
      next_ += c.ops.size();
      w_.history.changes.push_back(std::move(c));
    }
    w_.text.reserve(text_.size());
    for (std::size_t i = 0; i < text_.size(); ++i) w_.text += letters_[text_.at(i)];
    return std::move(w_);
  }

 private:
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  void keystroke(h::Change& c) {
    if (burst_ > 0 && run_ > 0) {
      --burst_;
      backspace(c);
      return;
    }
    burst_ = 0;
    const std::uint64_t r = below(1000);
    if (r < 6 && text_.size() >= 2) {
      select_and_delete(c);
    } else if (r < 6 + 145 && run_ > 0) {
      burst_ = 1;  // this one and a few more, each half as likely
      while (burst_ < 8 && below(2) == 0) ++burst_;
      --burst_;
      backspace(c);
    } else {
      type(c, prose_.next(rng_));
    }
  }

  void type(h::Change& c, char ch) {
    const std::size_t at = text_.cursor();
    c.ops.push_back(h::Op{.obj = kText,
                          .key = at == 0 ? h::Key::head() : h::Key::elem({text_.at(at - 1), 0}),
                          .insert = true,
                          .value = doc::str(std::string(1, ch))});
    if (letters_.size() <= next_) letters_.resize(next_ + 1, 0);
    letters_[next_] = ch;
    text_.insert(next_);
    ++run_;
    ++w_.typed;
  }

  void delete_op(h::Change& c, std::uint64_t counter) {
    c.ops.push_back(h::Op{.obj = kText,
                          .key = h::Key::elem({counter, 0}),
                          .action = h::Action::Delete,
                          .pred = {{counter, 0}}});
  }

  void backspace(h::Change& c) {
    delete_op(c, text_.erase_before());
    --run_;
    ++w_.backspaces;
  }

  // 2 to 30 characters around the cursor, deleted in text order.
  void select_and_delete(h::Change& c) {
    const std::size_t n = std::min<std::size_t>(2 + below(29), text_.size());
    const std::size_t lowest = text_.cursor() >= n ? text_.cursor() - n : 0;
    const std::size_t start = std::min(lowest + below(n + 1), text_.size() - n);
    for (std::size_t i = start; i < start + n; ++i) delete_op(c, text_.at(i));
    text_.move_to(start + n);
    for (std::size_t i = 0; i < n; ++i) text_.erase_before();
    run_ = 0;
    ++w_.selections;
  }

  // Back into an earlier paragraph (a recent one mostly, anywhere
  // sometimes), or to the end of the text.
  void jump() {
    until_jump_ = 150 + below(500);
    const std::size_t at = text_.cursor();
    const std::uint64_t r = below(10);
    if (r < 3) {
      text_.move_to(text_.size());
    } else if (r < 8) {
      const std::size_t back = std::min<std::size_t>(at, 200 + below(3800));
      text_.move_to(at - back);
    } else {
      text_.move_to(below(at + 1));
    }
    run_ = 0;
    burst_ = 0;
    ++w_.jumps;
  }

  std::mt19937_64 rng_;
  Writing w_;
  GapText text_;
  std::vector<char> letters_;  // by op counter
  std::uint64_t next_ = 2;     // the next op counter
  std::size_t run_ = 0;        // characters typed since the cursor last moved
  std::size_t burst_ = 0;      // backspaces still to come
  std::size_t until_jump_ = 150;
  Prose prose_;
};

}  // namespace writing

Writing real_shaped_writing(std::size_t keystrokes, std::uint64_t seed) {
  return writing::Writer(seed).run(keystrokes);
}

}  // namespace ulno_test
