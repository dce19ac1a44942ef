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
#include "platform/memory_account.hpp"
#include "support/heap_counter.hpp"
#include "support/history_writer.hpp"
#include "support/large_notes.hpp"
#include "support/load_bombs.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::load_budget {
namespace ambrel_load_budget_test {

using ulno_test::ChunkBytes;
namespace bombs = ulno_test::bombs;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// What a fresh note account takes for each claim on each road: honest notes
// of every size up to the note limit, and claims that no load could hold.
TEST(NoteBudget, EachRoadPricedFromAFreshAccount) {
  struct Case {
    const char* name;
    Road road;
    Claimed c;
    bool fits;
  };
  const Case cases[] = {
      {"typing, document", kDocumentRoad, {100'001, 100'001, 0}, true},
      {"typing, change chunks", kChangeRoad, {100'001, 100'001, 0}, true},
      {"typing, bundle", kBundleRoad, {100'001, 100'001, 100'000}, true},
      // The longest honest notes: 16 MiB of plaintext.
      {"a paste of 15 * 10^6 characters", kChangeRoad, {15'000'001, 1, 0}, true},
      {"the same as a bundle", kBundleRoad, {15'000'001, 1, 0}, true},
      {"4.3 * 10^6 typed changes as a document", kDocumentRoad, {4'300'001, 4'300'001, 0}, true},
      {"the same as a bundle", kBundleRoad, {4'300'001, 4'300'001, 4'300'000}, true},
      // A deletion of 10^6 characters in one change: a delete and a
      // predecessor each.
      {"a select-all delete", kChangeRoad, {1'000'000, 1, 1'000'000, 1'000'000}, true},
      // 16 MiB of pasted text, then deleted, in two changes.
      {"a paste of 16.7 * 10^6 characters deleted",
       kChangeRoad,
       {33'400'001, 2, 16'700'000, 16'700'000},
       true},
      {"the same as a bundle", kBundleRoad, {33'400'001, 2, 16'701'000, 16'700'000}, true},
      {"2^26 deletes with their predecessors",
       kChangeRoad,
       {std::uint64_t{1} << 26, 1, std::uint64_t{1} << 26, std::uint64_t{1} << 26},
       false},
      {"2^23 ops of a compressed change", kChangeRoad, {std::uint64_t{1} << 23, 1, 0}, true},
      {"2^27 ops of a compressed change", kChangeRoad, {std::uint64_t{1} << 27, 1, 0}, false},
      {"2^40 rows of a document", kDocumentRoad, {std::uint64_t{1} << 40, 1, 0}, false},
      {"saturating counts", kChangeRoad, {UINT64_MAX, UINT64_MAX, UINT64_MAX}, false},
  };
  for (const Case& c : cases) {
    NoteBudget b;
    EXPECT_EQ(b.hold(c.road, c.c), c.fits) << c.name;
    EXPECT_EQ(could_fit(c.road, c.c), c.fits) << c.name;
    // Refused takes nothing; held takes exactly the price.
    EXPECT_EQ(b.left(), kNoteCeilingBytes - (c.fits ? least_bytes(c.road, c.c) : 0)) << c.name;
  }
  EXPECT_EQ(kNoteCeilingBytes, kGiB);
  EXPECT_EQ(least_bytes({.per_op = 3, .per_change = 5, .per_entry = 7, .per_delete = 11},
                        {10, 100, 1000}),
            30u + 500u + 7000u);
  EXPECT_EQ(least_bytes({.per_op = 3, .per_change = 5, .per_entry = 7, .per_delete = 11},
                        {10, 100, 1000, 4}),
            18u + 500u + 7000u + 44u);
}

// One account for the note: what each chunk takes, the next cannot.
TEST(NoteBudget, SharedByEveryChunkAndInflate) {
  NoteBudget b(10 * kMiB);
  EXPECT_EQ(b.inflate_room(), 10 * kMiB);
  b.inflated(4 * kMiB);
  EXPECT_EQ(b.left(), 6 * kMiB);
  EXPECT_FALSE(b.take(6 * kMiB + 1));
  EXPECT_TRUE(b.take(6 * kMiB));
  EXPECT_EQ(b.inflate_room(), 0u);

  // Three compressed chunks of 400 KiB of extra bytes each: a 1 MiB
  // account pays for two inflates of them, and the third fails.
  const ChunkBytes three = bombs::many_chunk_bomb(3, 400 << 10);
  NoteBudget note(kMiB);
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
      {"the action column, 1 MiB of zeros", 0x42, kMiB, true, kMiB + 4096},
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

// Through the whole load: a note that claims more than could ever fit is
// refused before it is read, plain or compressed; one within it loads.
TEST(NoteBudget, RefusedNotes) {
  const ChunkBytes bomb = bombs::compressed_op_bomb(std::uint64_t{1} << 27);
  EXPECT_LT(bomb.size(), 1200u);
  EXPECT_EQ(load_error(bomb),
            "invalid change columns: change declares 134217728 operations in 65611 bytes, more "
            "than a load may hold");
  for (const bool compressed : {false, true}) {
    // Honest typing, one change: the least price of its ops passes the
    // ceiling.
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

// A step refused its memory by the ceiling fails the load as the ceiling's
// refusal, whatever error the step makes of it: here the last doubling of
// an inflate buffer, which the budget lets (12 MiB inflated under a 16 MiB
// ceiling) and the ceiling does not, in a compressed chunk and in a
// deflated column.
TEST(NoteBudget, AStepRefusedByTheCeilingFailsTheLoadWithTooLarge) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const struct {
    const char* name;
    ChunkBytes saved;
  } cases[] = {
      {"compressed chunk", bombs::many_chunk_bomb(1, 12 * kMiB)},
      {"deflated column", bombs::deflated_column_bomb(0x42, 12 * kMiB)},
  };
  for (const auto& c : cases) {
    auto doc = Ambrel::load_with_options(c.saved, LoadOptions{.memory_ceiling = 16 * kMiB});
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().kind(), error::AmbrelError::Kind::TooLarge)
        << c.name << ": " << doc.error().message();
  }
}

// A paste and the same paste deleted but for its last character load on
// every road under the same ceiling, 64 bytes per character: a delete of
// a pasted character costs about nothing more, in what the load holds and
// in what its budget prices.
TEST(NoteBudget, ADeletedPasteLoadsWhereThePasteDoes) {
  using ulno_test::LargeShape;
  using ulno_test::SavedForm;
  constexpr std::uint64_t kPasted = 100'000;
  const types::ActorId author(ChunkBytes(16, ulno_test::kLargeNoteActor));
  for (const LargeShape& shape :
       {LargeShape::paste(kPasted), LargeShape::paste_then_delete(kPasted, 1, 1)}) {
    for (const SavedForm form :
         {SavedForm::Document, SavedForm::Changes, SavedForm::Compressed, SavedForm::Bundle}) {
      const std::string name = std::string(ulno_test::form_name(form)) +
                               (shape.kind == LargeShape::Kind::Paste ? " paste" : " deleted");
      auto doc = Ambrel::load_with_options(ulno_test::large_note(shape, form),
                                           LoadOptions{.memory_ceiling = 64 * kPasted});
      ASSERT_TRUE(doc) << name << ": " << doc.error().message();
      auto text = doc->text_for(exid::ExId(1, author, 0), std::nullopt);
      ASSERT_TRUE(text) << name;
      EXPECT_EQ(*text, ulno_test::large_note_text(shape)) << name;
    }
  }
}

// Saved notes of each road and shape, for the tests below.
struct Shape {
  const char* name;
  Road road;
  ChunkBytes saved;
  Claimed claimed;
};
std::vector<Shape> shapes() {
  using ulno_test::LargeShape;
  using ulno_test::SavedForm;
  constexpr std::uint64_t kTyped = 30'000;
  constexpr std::uint64_t kPasted = 100'000;
  constexpr std::uint64_t kKeys = 20'000;
  const auto typed = [](SavedForm f) {
    return ulno_test::large_note(LargeShape::typing(kTyped), f);
  };
  const auto pasted = [](SavedForm f) {
    return ulno_test::large_note(LargeShape::paste(kPasted), f);
  };
  const ulno_test::history::History keys = ulno_test::key_sets(kKeys);
  const ulno_test::history::Written keys_written = ulno_test::history::write(keys);
  const auto key_sets = [&](SavedForm f) { return ulno_test::plain_note(keys, keys_written, f); };
  return {
      {"typed, document", kDocumentRoad, typed(SavedForm::Document), {kTyped + 1, kTyped + 1, 0}},
      {"typed, change chunks", kChangeRoad, typed(SavedForm::Changes), {kTyped + 1, kTyped + 1, 0}},
      {"typed, bundle", kBundleRoad, typed(SavedForm::Bundle), {kTyped + 1, kTyped + 1, kTyped}},
      {"pasted, document", kDocumentRoad, pasted(SavedForm::Document), {kPasted + 1, 1, 0}},
      {"pasted, change chunk", kChangeRoad, pasted(SavedForm::Changes), {kPasted + 1, 1, 0}},
      {"pasted, compressed", kChangeRoad, pasted(SavedForm::Compressed), {kPasted + 1, 1, 0}},
      {"pasted, bundle", kBundleRoad, pasted(SavedForm::Bundle), {kPasted + 1, 1, 0}},
      {"key sets, document", kDocumentRoad, key_sets(SavedForm::Document), {kKeys, 1, kKeys - 1}},
      {"key sets, change chunk", kChangeRoad, key_sets(SavedForm::Changes), {kKeys, 1, kKeys - 1}},
      {"key sets, bundle", kBundleRoad, key_sets(SavedForm::Bundle), {kKeys, 1, kKeys - 1}},
  };
}

// The prices are floors: what a load of each shape holds at its peak (the
// heap through operator new and the arrays it maps apart) is at least its
// road's least price of what it claims, so a claim refused early would
// not have loaded under the ceiling either.
TEST(NoteBudget, PricesAreFloorsOfWhatLoadsHold) {
  for (const Shape& c : shapes()) {
    const ulno_test::HeapMark mark = ulno_test::heap_mark();
    {
      auto doc = Ambrel::load_with_options(c.saved, LoadOptions{});
      ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
    }
    EXPECT_GE(static_cast<std::uint64_t>(mark.peak_bytes()), least_bytes(c.road, c.claimed))
        << c.name;
  }
}

// Wherever the ceiling lands in a load, the load fails with TooLarge (or an
// error of the step that was refused its memory) and holds nothing after:
// every shape, under ceilings from a few pages to more than it needs.
TEST(NoteBudget, ALoadStoppedByItsCeilingAnywhereFailsCleanly) {
  for (const Shape& c : shapes()) {
    const std::int64_t before = ulno::platform::memory_account::held();
    bool loaded = false;
    for (std::uint64_t ceiling = 16 << 10; !loaded && ceiling <= 256 * kMiB;
         ceiling += ceiling / 4) {
      auto doc = Ambrel::load_with_options(c.saved, LoadOptions{.memory_ceiling = ceiling});
      loaded = doc.has_value();
      if (!loaded) {
        EXPECT_FALSE(doc.error().message().empty()) << c.name << " " << ceiling;
      }
    }
    EXPECT_TRUE(loaded) << c.name;
    EXPECT_LT(ulno::platform::memory_account::held() - before, std::int64_t{1} << 20) << c.name;
  }
}

}  // namespace ambrel_load_budget_test
}  // namespace ambrel::storage::load_budget
