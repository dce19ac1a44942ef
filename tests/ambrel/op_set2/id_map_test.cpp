// The flat id map against std::map: seeded runs of inserts, overwrites,
// erases and lookups over few ids (long probe runs, erases inside them,
// the id (0, 0) kept apart) and over many (growth), for both key types;
// reserve keeps every entry and, with the cancel flag raised, stops and
// leaves the map as it was; a copy is its own.
#include "ambrel/operations/op_set2/op_set/id_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "platform/cancel.hpp"

namespace ambrel::op_set2::op_set {
namespace id_map_test {

using types::ObjId;
using types::OpId;

struct Val {
  std::uint32_t a = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Val&, const Val&) = default;
};

template <class K>
K key(std::uint32_t ctr, std::uint32_t actor) {
  if constexpr (std::is_same_v<K, ObjId>) {
    return ObjId{OpId(ctr, actor)};
  } else {
    return OpId(ctr, actor);
  }
}

// The map's entries, sorted.
template <class K>
std::map<K, Val> entries(const IdMap<K, Val>& m) {
  std::map<K, Val> out;
  for (const auto& [id, v] : m) EXPECT_TRUE(out.emplace(id, v).second) << "an id twice";
  return out;
}

template <class K>
void expect_same(const IdMap<K, Val>& m, const std::map<K, Val>& want, const std::string& what) {
  ASSERT_EQ(m.size(), want.size()) << what;
  EXPECT_EQ(m.empty(), want.empty()) << what;
  EXPECT_EQ(entries(m), want) << what;
  for (const auto& [id, v] : want) {
    const Val* got = m.find(id);
    ASSERT_NE(got, nullptr) << what;
    EXPECT_EQ(*got, v) << what;
  }
}

struct EditRun {
  const char* name;
  std::uint32_t counters;  // ids drawn from counters [0, counters) ...
  std::uint32_t actors;    // ... and actors [0, actors)
  int steps;
  int erase_percent;
  bool reserve_first;
};

template <class K>
void run_against_std_map(const EditRun& r, std::uint32_t seed) {
  std::mt19937 rng(seed);
  IdMap<K, Val> m;
  std::map<K, Val> want;
  if (r.reserve_first) {
    ASSERT_TRUE(m.reserve(static_cast<std::size_t>(r.steps)));
  }
  for (int step = 0; step < r.steps; ++step) {
    const K id = key<K>(rng() % r.counters, rng() % r.actors);
    const int what = static_cast<int>(rng() % 100);
    if (what < r.erase_percent) {
      EXPECT_EQ(m.erase(id), want.erase(id) == 1) << r.name;
    } else if (what < r.erase_percent + 10) {
      const Val* got = m.find(id);
      const auto w = want.find(id);
      ASSERT_EQ(got != nullptr, w != want.end()) << r.name;
      if (got != nullptr) {
        EXPECT_EQ(*got, w->second) << r.name;
      }
    } else {
      const Val v{static_cast<std::uint32_t>(rng()), static_cast<std::uint8_t>(step)};
      const auto w = want.find(id);
      const std::optional<Val> old = w == want.end() ? std::nullopt : std::optional(w->second);
      EXPECT_EQ(m.insert_or_assign(id, v), old) << r.name;
      want[id] = v;
    }
    if (step % 4999 == 0) expect_same(m, want, r.name);
  }
  expect_same(m, want, r.name);
  for (const auto& [id, v] : std::map<K, Val>(want)) {
    EXPECT_TRUE(m.erase(id)) << r.name;
    want.erase(id);
    EXPECT_EQ(m.find(id), nullptr) << r.name;
  }
  expect_same(m, want, r.name);
}

TEST(IdMap, MatchesAStdMap) {
  const EditRun runs[] = {
      {"few ids, many erases", 40, 3, 20'000, 40, false},
      {"few ids, reserved", 40, 3, 5'000, 30, true},
      {"many ids, growing", 200'000, 4, 60'000, 5, false},
      {"one actor, counters in a row", 30'000, 1, 60'000, 0, false},
      {"many ids, reserved", 1'000'000, 100, 30'000, 20, true},
  };
  for (const EditRun& r : runs) {
    SCOPED_TRACE(r.name);
    run_against_std_map<OpId>(r, 1);
    run_against_std_map<ObjId>(r, 2);
  }
}

// Erasing from the middle of long probe runs (every id lands on few home
// slots when the map is small) keeps every other entry findable.
TEST(IdMap, ErasingInsideProbeRunsKeepsTheRest) {
  for (std::uint32_t n : {1u, 7u, 16u, 33u, 500u}) {
    SCOPED_TRACE(n);
    IdMap<OpId, Val> m;
    std::map<OpId, Val> want;
    for (std::uint32_t i = 0; i < n; ++i) {
      m.insert_or_assign(OpId(i, i % 3), Val{i, 1});
      want[OpId(i, i % 3)] = Val{i, 1};
    }
    for (std::uint32_t i = 0; i < n; i += 2) {
      EXPECT_TRUE(m.erase(OpId(i, i % 3)));
      want.erase(OpId(i, i % 3));
      expect_same(m, want, "after an erase");
    }
    EXPECT_FALSE(m.erase(OpId(n + 1, 0)));
  }
}

TEST(IdMap, ReserveKeepsEveryEntry) {
  IdMap<ObjId, Val> m;
  std::map<ObjId, Val> want;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    m.insert_or_assign(key<ObjId>(i, 7), Val{i, 2});
    want[key<ObjId>(i, 7)] = Val{i, 2};
  }
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{10}, std::size_t{3000}, std::size_t{50'000}, std::size_t{20}}) {
    ASSERT_TRUE(m.reserve(n));
    expect_same(m, want, "after reserve(" + std::to_string(n) + ")");
  }
}

// Growing moves the entries over polling the cancel flag: once it is seen
// raised, reserve stops and the map holds what it held, and grows as asked
// once the flag is down.
TEST(IdMap, ACancelStopsReserveAndLeavesTheMapAsItWas) {
  IdMap<OpId, Val> m;
  std::map<OpId, Val> want;
  for (std::uint32_t i = 1; i <= 20'000; ++i) {
    m.insert_or_assign(OpId(i, 1), Val{i, 3});
    want[OpId(i, 1)] = Val{i, 3};
  }
  m.insert_or_assign(OpId(0, 0), Val{0, 9});
  want[OpId(0, 0)] = Val{0, 9};
  ulno::platform::request_cancel();
  const bool reserved = m.reserve(1'000'000);
  ulno::platform::withdraw_cancel_request();
  EXPECT_FALSE(reserved);
  expect_same(m, want, "after the cancelled reserve");
  EXPECT_TRUE(m.reserve(1'000'000));
  expect_same(m, want, "after the reserve");
}

TEST(IdMap, ACopyIsItsOwn) {
  IdMap<ObjId, Val> m;
  for (std::uint32_t i = 0; i < 100; ++i) m.insert_or_assign(key<ObjId>(i, 0), Val{i, 4});
  IdMap<ObjId, Val> copy = m;
  copy.insert_or_assign(key<ObjId>(500, 0), Val{500, 4});
  EXPECT_TRUE(copy.erase(key<ObjId>(3, 0)));
  EXPECT_EQ(m.size(), 100u);
  EXPECT_NE(m.find(key<ObjId>(3, 0)), nullptr);
  EXPECT_EQ(m.find(key<ObjId>(500, 0)), nullptr);
  EXPECT_EQ(copy.size(), 100u);
  m = copy;
  EXPECT_EQ(entries(m), entries(copy));
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(key<ObjId>(1, 0)), nullptr);
  EXPECT_EQ(copy.size(), 100u);
}

}  // namespace id_map_test
}  // namespace ambrel::op_set2::op_set
