/*
 * Renders a SeqClock as text: entries 3 and 0 give SeqClock([Some(3), None]).
 */
#include "ambrel/clock.hpp"

namespace ambrel::clock {

std::string SeqClock::debug() const {
  std::string out = "SeqClock([";
  for (std::size_t i = 0; i < seqs_.size(); ++i) {
    if (i > 0) out += ", ";
    out += seqs_[i] == 0 ? std::string("None") : "Some(" + std::to_string(seqs_[i]) + ")";
  }
  return out + "])";
}

}  // namespace ambrel::clock
