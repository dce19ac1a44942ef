// The many-actor history of concurrent_actors.hpp.
#include "support/concurrent_actors.hpp"

#include <cstdint>
#include <string>

namespace ulno_test {

history::History concurrent_actors(std::size_t actors) {
  history::History h;
  h.actors.reserve(actors);
  for (std::size_t i = 0; i < actors; ++i) {
    // The first 8 bytes scatter the ids (an odd multiplier is a bijection
    // on 64 bits); the last 8 keep them distinct whatever the first hold.
    const std::uint64_t scattered = (i + 1) * 0x9E3779B97F4A7C15ull;
    ChunkBytes id(16, 0);
    for (int b = 0; b < 8; ++b) {
      id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(scattered >> (56 - 8 * b));
      id[static_cast<std::size_t>(8 + b)] = static_cast<std::uint8_t>(i >> (56 - 8 * b));
    }
    h.actors.push_back(std::move(id));
  }
  h.changes.reserve(actors);
  h.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  const history::Id text{1, 0};
  for (std::size_t i = 1; i < actors; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    h.changes.push_back(
        history::Change{.actor = static_cast<std::uint32_t>(i),
                        .start_op = 2,
                        .time = static_cast<std::int64_t>(i),
                        .deps = {0},
                        .ops = {history::Op{.obj = text,
                                            .key = history::Key::head(),
                                            .insert = true,
                                            .value = doc::str(std::string(1, letter))}}});
  }
  return h;
}

}  // namespace ulno_test
