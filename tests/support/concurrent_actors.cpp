// The many-actor history of concurrent_actors.hpp.
#include "support/concurrent_actors.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ulno_test {

namespace {

// The first 8 bytes of an id scatter the ids (an odd multiplier is a
// bijection on 64 bits); the last 8 keep them distinct whatever the first
// hold. Both are big-endian, so ids order as (scattered(i), i).
std::uint64_t scattered(std::size_t i) {
  return (i + 1) * 0x9E3779B97F4A7C15ull;
}

ChunkBytes actor_id(std::size_t i) {
  const std::uint64_t high = scattered(i);
  ChunkBytes id(16, 0);
  for (int b = 0; b < 8; ++b) {
    id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(high >> (56 - 8 * b));
    id[static_cast<std::size_t>(8 + b)] = static_cast<std::uint8_t>(i >> (56 - 8 * b));
  }
  return id;
}

char letter(std::size_t i) {
  return static_cast<char>('a' + i % 26);
}

}  // namespace

history::History concurrent_actors(std::size_t actors) {
  history::History h;
  h.actors.reserve(actors);
  for (std::size_t i = 0; i < actors; ++i) h.actors.push_back(actor_id(i));
  h.changes.reserve(actors);
  h.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  const history::Id text{1, 0};
  for (std::size_t i = 1; i < actors; ++i) {
    h.changes.push_back(
        history::Change{.actor = static_cast<std::uint32_t>(i),
                        .start_op = 2,
                        .time = static_cast<std::int64_t>(i),
                        .deps = {0},
                        .ops = {history::Op{.obj = text,
                                            .key = history::Key::head(),
                                            .insert = true,
                                            .value = doc::str(std::string(1, letter(i)))}}});
  }
  return h;
}

std::string concurrent_actors_text(std::size_t actors) {
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, char>> typed;
  typed.reserve(actors);
  for (std::size_t i = 1; i < actors; ++i)
    typed.push_back({{scattered(i), static_cast<std::uint64_t>(i)}, letter(i)});
  std::sort(typed.begin(), typed.end(), [](const auto& x, const auto& y) { return x > y; });
  std::string out;
  out.reserve(typed.size());
  for (const auto& [id, c] : typed) out += c;
  return out;
}

}  // namespace ulno_test
