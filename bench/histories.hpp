// Histories shared by the benchmarks that load documents, written with the
// test history writer; one actor unless said otherwise, the text at the
// root key "text" made by the first change:
//   words   10^5 changes of one word each (a space and 3 to 8 letters),
//           typed at the end of the text
//   actors  50 actors in 2,000 rounds: in each round every actor types 3
//           characters at a random place of the text as it stood after the
//           round before and deletes one, all 50 concurrently (10^5 changes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/history_writer.hpp"

namespace ulno_bench {

inline ulno_test::history::Change make_text() {
  namespace history = ulno_test::history;
  return history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}};
}

inline ulno_test::history::Scalar char_value(char c) {
  return ulno_test::doc::str(std::string(1, c));
}

inline constexpr ulno_test::history::Id kShapeText{1, 0};

// Typing at the end of the text, `changes` changes of `letters(i)` characters.
template <class Letters>
ulno_test::history::History appended(std::size_t changes, Letters&& letters) {
  namespace history = ulno_test::history;
  history::History h{.actors = {ulno_test::ChunkBytes(16, 0xaa)}};
  h.changes.push_back(make_text());
  history::Key after = history::Key::head();
  std::uint64_t next = 2;
  for (std::size_t i = 0; i < changes; ++i) {
    history::Change c{.seq = i + 2,
                      .start_op = next,
                      .time = static_cast<std::int64_t>(1'700'000'000 + i),
                      .deps = {i}};
    for (const char ch : letters(i)) {
      c.ops.push_back(
          history::Op{.obj = kShapeText, .key = after, .insert = true, .value = char_value(ch)});
      after = history::Key::elem({next, 0});
      ++next;
    }
    h.changes.push_back(std::move(c));
  }
  return h;
}

inline ulno_test::history::History words() {
  return appended(100'000, [](std::size_t i) {
    std::string w = " ";
    for (std::size_t k = 0; k < 3 + i % 6; ++k) w += static_cast<char>('a' + (i + k) % 26);
    return w;
  });
}

// Fifty actors typing and deleting at once, round after round.
inline ulno_test::history::History actors() {
  namespace history = ulno_test::history;
  constexpr std::uint32_t kActors = 50;
  constexpr std::size_t kRounds = 2'000;
  history::History h;
  for (std::uint32_t a = 0; a < kActors; ++a) {
    ulno_test::ChunkBytes id(16, 0);
    id[0] = static_cast<std::uint8_t>(a * 37 % 256);
    id[15] = static_cast<std::uint8_t>(a);
    h.actors.push_back(id);
  }
  h.changes.push_back(make_text());
  std::mt19937_64 rng(50);
  std::vector<history::Id> live;  // the elements present after the last round
  std::vector<std::uint64_t> seq(kActors, 0);
  seq[0] = 1;
  std::vector<std::size_t> round_deps{0};
  std::uint64_t next_op = 2;  // every change of a round starts after the round before
  for (std::size_t r = 0; r < kRounds; ++r) {
    std::vector<std::size_t> made;
    std::vector<history::Id> added;
    std::vector<bool> gone(live.size(), false);
    for (std::uint32_t a = 0; a < kActors; ++a) {
      history::Change c{.actor = a,
                        .seq = ++seq[a],
                        .start_op = next_op,
                        .time = static_cast<std::int64_t>(r),
                        .deps = round_deps};
      history::Key after =
          live.empty() ? history::Key::head() : history::Key::elem(live[rng() % live.size()]);
      for (int k = 0; k < 3; ++k) {
        c.ops.push_back(history::Op{.obj = kShapeText,
                                    .key = after,
                                    .insert = true,
                                    .value = char_value(static_cast<char>('a' + rng() % 26))});
        const history::Id id{next_op + static_cast<std::uint64_t>(k), a};
        added.push_back(id);
        after = history::Key::elem(id);
      }
      if (!live.empty()) {
        const std::size_t i = rng() % live.size();
        c.ops.push_back(history::Op{.obj = kShapeText,
                                    .key = history::Key::elem(live[i]),
                                    .action = history::Action::Delete,
                                    .pred = {live[i]}});
        gone[i] = true;
      }
      made.push_back(h.changes.size());
      h.changes.push_back(std::move(c));
    }
    next_op += live.empty() ? 3 : 4;
    std::vector<history::Id> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (!gone[i]) kept.push_back(live[i]);
    }
    kept.insert(kept.end(), added.begin(), added.end());
    live = std::move(kept);
    round_deps = std::move(made);
  }
  return h;
}

}  // namespace ulno_bench
