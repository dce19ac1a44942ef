// The change graph's cache of clocks: finding what was stored, clocks stored
// again over cached ones (shorter, longer, emptied), the table growing and
// the unused runs squeezed out, and actors renumbered, against a plain map
// of clocks.
#include "ambrel/changes/change_graph/clock_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace ambrel::change_graph {
namespace ambrel_clock_cache_test {

using Entry = ClockCache::Entry;
using Model = std::map<ClockCache::Node, std::vector<Entry>>;

// Every clock of the cache, by node.
Model contents(const ClockCache& c) {
  Model out;
  for (const auto& [node, entries] : c) {
    EXPECT_TRUE(out.emplace(node, std::vector<Entry>(entries.begin(), entries.end())).second)
        << "node " << node << " listed twice";
  }
  return out;
}

void expect_same(const ClockCache& c, const Model& m) {
  EXPECT_EQ(c.size(), m.size());
  EXPECT_EQ(c.empty(), m.empty());
  EXPECT_EQ(contents(c), m);
  for (const auto& [node, entries] : m) {
    const auto found = c.find(node);
    ASSERT_TRUE(found) << node;
    EXPECT_EQ(std::vector<Entry>(found->begin(), found->end()), entries) << node;
  }
}

TEST(ClockCache, StoresFindsAndReplacesClocks) {
  ClockCache c;
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.find(15));
  EXPECT_EQ(c.begin(), c.end());

  // The example of clock_cache.hpp, then each way of storing over a clock.
  Model m{{15, {{0, 16}}}, {31, {{0, 32}, {1, 4}}}};
  for (const auto& [node, entries] : m) c.put(node, entries);
  expect_same(c, m);
  EXPECT_FALSE(c.find(16));

  struct Step {
    const char* what;
    ClockCache::Node node;
    std::vector<Entry> entries;
  };
  const Step steps[] = {
      {"shorter, in place", 31, {{1, 5}}},
      {"longer, after the others", 15, {{0, 20}, {2, 1}, {3, 9}}},
      {"emptied", 31, {}},
      {"a new node", 0, {{4, 1}}},
      {"an empty clock grown again", 31, {{0, 40}, {1, 6}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    c.put(s.node, s.entries);
    m[s.node] = s.entries;
    expect_same(c, m);
  }
}

TEST(ClockCache, ManyClocksStoredAgainAndRenumbered) {
  // Random clocks over many nodes (the table grows), stored again often
  // (runs go unused and are squeezed out), with actors inserted and
  // removed in between.
  std::mt19937 rng(7);
  ClockCache c;
  Model m;
  std::uint32_t actors = 6;
  const auto clock = [&rng, &actors] {
    std::vector<Entry> out;
    for (std::uint32_t a = 0; a < actors; ++a) {
      if (rng() % 3 == 0) out.push_back({a, 1 + static_cast<std::uint32_t>(rng() % 50)});
    }
    return out;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::uint32_t r = rng() % 100;
    if (r < 2) {
      const std::uint32_t at = rng() % (actors + 1);
      c.insert_actor(at);
      for (auto& [n, es] : m) {
        for (Entry& e : es) e.actor += e.actor >= at ? 1 : 0;
      }
      ++actors;
    } else if (r < 4 && actors > 1) {
      const std::uint32_t at = rng() % actors;
      c.remove_actor(at);
      for (auto& [n, es] : m) {
        std::erase_if(es, [at](const Entry& e) { return e.actor == at; });
        for (Entry& e : es) e.actor -= e.actor > at ? 1 : 0;
      }
      --actors;
    } else {
      // Nodes 16 apart, as a loaded graph caches them, and some others.
      const auto node = static_cast<std::uint32_t>(r < 70 ? 16 * (rng() % 400) + 15 : rng() % 7000);
      const std::vector<Entry> es = clock();
      c.put(node, es);
      m[node] = es;
    }
    if (step % 500 == 0) expect_same(c, m);
  }
  expect_same(c, m);
  EXPECT_GT(c.size(), 300u);
}

TEST(ClockCache, ReservedRoomKeepsWhatWasStored) {
  ClockCache c;
  c.reserve(1000);
  EXPECT_TRUE(c.empty());
  Model m;
  for (std::uint32_t n = 15; n < 16 * 2000; n += 16) {
    m[n] = {{0, n + 1}};
    c.put(n, m[n]);
    if (n == 16 * 500 + 15) c.reserve(4000);
  }
  expect_same(c, m);
}

}  // namespace ambrel_clock_cache_test
}  // namespace ambrel::change_graph
