// The recorded two-writer trace shipped with the tests, replayed as a
// history, for GoogleTest tests: a trace that cannot be read or replayed is
// a test failure and gives an empty history.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "support/editing_trace.hpp"

namespace ulno_test {

inline constexpr const char* kTwoWriterTrace = "friendsforever.json.gz";

inline trace::Trace must_read_trace(const std::string& file = kTwoWriterTrace) {
  auto t = trace::read(trace::path(file));
  EXPECT_TRUE(t) << t.error();
  return t ? std::move(*t) : trace::Trace{};
}

// The first `txns` transactions of the two-writer trace, replayed.
inline history::History two_writer_history(
    std::size_t txns = std::numeric_limits<std::size_t>::max()) {
  auto h = trace::replay(must_read_trace(), txns);
  EXPECT_TRUE(h) << h.error();
  return h ? std::move(*h) : history::History{};
}

}  // namespace ulno_test
