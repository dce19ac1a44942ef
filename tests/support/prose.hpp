// Seeded ASCII prose, one character at a time, for the test histories that
// type or paste a text: words of 2 to 9 lower-case letters between single
// spaces, a full stop ending one word in ten (". " then the next word), and
// a newline ending a paragraph every 200 to 900 characters. For example:
//   "qv hdeksu. wpa lfmxzbo jt\n..."
// The generator draws from a random engine it is handed at each call, so a
// history that also draws its other choices from that engine keeps one
// stream: the same engine and seed give the same text on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulno_test {

class Prose {
 public:
  // The next character; draws from `rng` (a 64-bit engine).
  template <class Rng>
  char next(Rng& rng) {
    if (para_left_ == 0) {
      para_left_ = 200 + below(rng, 700);
      word_left_ = 2 + below(rng, 8);
      return '\n';
    }
    --para_left_;
    if (space_next_) {
      space_next_ = false;
      return ' ';
    }
    if (word_left_ == 0) {
      word_left_ = 2 + below(rng, 8);
      space_next_ = below(rng, 10) == 0;
      return space_next_ ? '.' : ' ';
    }
    --word_left_;
    return static_cast<char>('a' + below(rng, 26));
  }

 private:
  template <class Rng>
  static std::uint64_t below(Rng& rng, std::uint64_t n) {
    return rng() % n;
  }

  std::size_t word_left_ = 4;
  std::size_t para_left_ = 300;
  bool space_next_ = false;  // after a full stop
};

}  // namespace ulno_test
