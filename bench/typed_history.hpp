// A typing history for the benchmarks: one actor (16 bytes of 0x10)
// typing at the end of a text at the root key "text", one character per
// change, the letters a to z over and over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/history_writer.hpp"

namespace ulno_bench {

inline constexpr ulno_test::history::Id kTypedText{1, 0};
inline constexpr std::uint8_t kTypist = 0x10;

inline ulno_test::history::Scalar letter(char c) {
  return ulno_test::doc::str(std::string(1, c));
}

// The text made by the first change, then `n` changes of one character.
inline ulno_test::history::History typed(std::size_t n) {
  namespace history = ulno_test::history;
  history::History h{.actors = {ulno_test::ChunkBytes(16, kTypist)}};
  h.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  history::Key after = history::Key::head();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t id = i + 2;
    h.changes.push_back(
        history::Change{.seq = i + 2,
                        .start_op = id,
                        .deps = {i},
                        .ops = {history::Op{.obj = kTypedText,
                                            .key = after,
                                            .insert = true,
                                            .value = letter(static_cast<char>('a' + i % 26))}}});
    after = history::Key::elem({id, 0});
  }
  return h;
}

}  // namespace ulno_bench
