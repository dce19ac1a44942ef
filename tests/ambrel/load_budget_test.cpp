// The memory account of one note's load (storage/load_budget.hpp): what
// each road is priced, one account shared by every chunk of a note and by
// every inflate, deflated columns that no reader looks at left uninflated,
// and the notes it refuses through the whole load.
#include "ambrel/storage_format/storage/load_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "support/load_bombs.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::load_budget {
namespace ambrel_load_budget_test {

using ulno_test::ChunkBytes;
namespace bombs = ulno_test::bombs;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Whether a fresh note account holds `c` on `road`.
TEST(NoteBudget, EachRoadPricedFromAFreshAccount) {
  struct Case {
    const char* name;
    Road road;
    Claimed c;
    bool fits;
  };
  const Case cases[] = {
      // A typing history of 10^5 changes, on every road (the benchmarks).
      {"typing, document", kDocumentRoad, {100'001, 100'001, 0}, true},
      {"typing, change chunks", kChangeRoad, {100'001, 100'001, 0}, true},
      {"typing, bundle", kBundleRoad, {100'001, 100'001, 100'000}, true},
      // 10^6 characters typed in one change: a long note, still loaded.
      {"a million ops in one change", kChangeRoad, {1'000'000, 1, 0}, true},
      // What a compressed chunk of a kilobyte can declare.
      {"2^23 ops in one change", kChangeRoad, {std::uint64_t{1} << 23, 1, 0}, false},
      {"2^23 ops in a bundle", kBundleRoad, {std::uint64_t{1} << 23, 1, 0}, false},
      {"2^40 rows of a document", kDocumentRoad, {std::uint64_t{1} << 40, 1, 0}, false},
      {"saturating counts", kChangeRoad, {UINT64_MAX, UINT64_MAX, UINT64_MAX}, false},
  };
  for (const Case& c : cases) {
    NoteBudget b;
    EXPECT_EQ(b.hold(c.road, c.c), c.fits) << c.name;
    // Refused takes nothing; held takes exactly the price.
    EXPECT_EQ(b.left(), kNoteCeilingBytes - (c.fits ? held_bytes(c.road, c.c) : 0)) << c.name;
  }
  EXPECT_EQ(kNoteCeilingBytes, kGiB);
  EXPECT_EQ(held_bytes({.per_op = 3, .per_change = 5, .per_entry = 7}, {10, 100, 1000}),
            30u + 500u + 7000u);
}

// One account for the note: what each chunk takes, the next cannot.
TEST(NoteBudget, SharedByEveryChunkAndInflate) {
  NoteBudget b(10 * kMiB);
  EXPECT_EQ(b.inflate_room(), 5 * kMiB);
  b.inflated(4 * kMiB);
  EXPECT_EQ(b.left(), 2 * kMiB);
  EXPECT_FALSE(b.take(2 * kMiB + 1));
  EXPECT_TRUE(b.take(2 * kMiB));
  EXPECT_EQ(b.inflate_room(), 0u);

  // Three compressed chunks of 400 KiB of extra bytes each: a 2 MiB
  // account pays for two inflates of them, and the third fails.
  const ChunkBytes three = bombs::many_chunk_bomb(3, 400 << 10);
  NoteBudget note(2 * kMiB);
  parse::Input in(three);
  for (int i = 0; i < 3; ++i) {
    auto c = chunk::Chunk::parse(in, note);
    if (i < 2) {
      ASSERT_TRUE(c) << i << " " << c.error().message();
      in = c->rest;
    } else {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().message(), "unable to decompresse compressed chunk");
    }
  }
  // Each chunk alone, with its own account, inflates.
  for (parse::Input each(three); !each.is_empty();) {
    auto c = chunk::Chunk::parse(each);
    ASSERT_TRUE(c);
    each = c->rest;
  }
}

// A deflated op column that no reader looks at is not inflated, however
// large it says it is; a known one inflates within the account.
TEST(NoteBudget, DeflatedDocumentColumns) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint64_t inflated;
    bool parses;
    std::uint64_t most_taken;
  };
  const Case cases[] = {
      {"unknown column, 16 MiB of zeros", 0xe5, 16 * kMiB, true, 4096},
      {"the action column, 8 MiB of zeros", 0x42, 8 * kMiB, false, 0},
      {"the action column, 1 MiB of zeros", 0x42, kMiB, true, 2 * kMiB + 4096},
  };
  for (const Case& c : cases) {
    const ChunkBytes doc = bombs::deflated_column_bomb(c.word, c.inflated);
    ASSERT_LT(doc.size(), 128u << 10) << c.name;
    NoteBudget b(4 * kMiB);
    auto parsed = chunk::Chunk::parse(parse::Input(doc), b);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error().message(), "bad document chunk: inflated data too large") << c.name;
      continue;
    }
    EXPECT_LE(4 * kMiB - b.left(), c.most_taken) << c.name;
  }
}

std::string load_error(const ChunkBytes& saved) {
  auto doc = Ambrel::load_with_options(saved, LoadOptions{});
  return doc ? "" : doc.error().message();
}

// Through the whole load: a note that claims more than its account is
// refused before it is read, plain or compressed; one within it loads.
TEST(NoteBudget, RefusedNotes) {
  const ChunkBytes bomb = bombs::compressed_op_bomb(std::uint64_t{1} << 23);
  EXPECT_LT(bomb.size(), 1200u);
  EXPECT_EQ(load_error(bomb),
            "invalid change columns: change declares 8388608 operations in 65607 bytes, more "
            "than a load may hold");
  for (const bool compressed : {false, true}) {
    // Honest typing, one change: the price of its ops passes the account.
    const std::uint64_t over = kNoteCeilingBytes / kChangeRoad.per_op + 1;
    const ChunkBytes long_note = bombs::long_change(over, compressed);
    EXPECT_NE(load_error(long_note).find("more than a load may hold"), std::string::npos)
        << compressed;
    // The same typing, short: it loads, with its text.
    auto doc = Ambrel::load_with_options(bombs::long_change(1000, compressed), LoadOptions{});
    ASSERT_TRUE(doc) << doc.error().message();
    auto text = doc->text_for(exid::ExId(1, types::ActorId(ChunkBytes(16, bombs::kBombActor)), 0),
                              std::nullopt);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 1000u);
    EXPECT_EQ(text->substr(0, 4), "abcd");
  }
}

}  // namespace ambrel_load_budget_test
}  // namespace ambrel::storage::load_budget
