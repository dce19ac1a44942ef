// Test-only generator of seeded random histories, well formed: every change
// depends on the heads its actor knows, its ops are numbered after every op
// it depends on, and each op names as predecessors the ops it overwrites in
// its author's view (support/reference_model.hpp gives that view).
//
// The document: a text at the root key "text" and a map at "meta", made by
// the first change. Then each change, by an actor chosen at random, first
// sometimes merges what another actor knows (forks and merges), then makes
// a few ops: typing a few characters at a random place in the text,
// deleting a character, overwriting one, setting the root keys "title" and
// "count" (a counter, then increments) and keys of "meta" over and over,
// and, when asked, a mark around part of the text and cuts (a few shown
// characters in a row deleted in one change, front to back or back to
// front). Times rise; some changes carry a message or extra bytes.
//
// The same options give the same history on every platform: the actor ids
// are fixed (listed in an order that is not their sorted order) and the
// random numbers come from a 64-bit Mersenne twister alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/history_writer.hpp"

namespace ulno_test::random_history {

struct Options {
  std::uint64_t seed = 1;
  std::size_t actors = 3;     // at most 15
  std::size_t changes = 30;   // after the first
  std::size_t max_steps = 3;  // edits per change, each one op or a few
  bool marks = true;
  bool cuts = false;
};

history::History generate(const Options& o);

// The objects the first change makes.
inline constexpr history::Id kText{1, 0};
inline constexpr history::Id kMeta{2, 0};

}  // namespace ulno_test::random_history
