// Saved notes that take the engine long to load, for the tests that stop a
// run while one loads: 2*10^5 characters "abcd..." typed one per
// operation, made once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/bundle_chunk.hpp"
#include "support/history_writer.hpp"

namespace ulno_accept {

// The text made by the first operation, then `n` characters each typed at
// the end: one change per character, or all in the first change.
inline ulno_test::history::History typed_text(std::size_t n, bool one_change) {
  namespace history = ulno_test::history;
  history::History h{.actors = {ulno_test::ChunkBytes(16, 0x11)}};
  h.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  history::Key after = history::Key::head();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t id = i + 2;
    const history::Op op{.obj = history::Id{1, 0},
                         .key = after,
                         .insert = true,
                         .value = ulno_test::doc::str(std::string(1, 'a' + i % 26))};
    if (one_change) {
      h.changes.front().ops.push_back(op);
    } else {
      h.changes.push_back(history::Change{.seq = id, .start_op = id, .deps = {i}, .ops = {op}});
    }
    after = history::Key::elem({id, 0});
  }
  return h;
}

// A protocol 0.2 note typed one character per change, saved as one
// bundle: 0.2 MB that take seconds to load (every change is rebuilt,
// hashed and applied).
inline const std::string& slow_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b = ulno_test::bundle::bundle_chunk(
        ulno_test::bundle::bundle_of(typed_text(200000, /*one_change=*/false)));
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// The same text typed as one change, saved as one change chunk: every long
// stretch of its load is that change's.
inline const std::string& one_change_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b =
        ulno_test::history::write(typed_text(200000, /*one_change=*/true)).change_chunks.front();
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

}  // namespace ulno_accept
