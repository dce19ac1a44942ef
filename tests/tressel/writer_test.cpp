// The slab writer: cuts by encoded size, literal headers filled in at
// close, copies, locked writers and the slabs it hands back.
#include "tressel/slab/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "base/quote.hpp"
#include "support/byte_literals.hpp"

namespace tressel::slab::writer {
namespace tressel_writer_test {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using W = SlabWriter<std::uint64_t>;

// A slab's byte length, item count and acc, compared as a whole so that a case can list the
// expected split in one vector.
struct Shape {
  std::size_t bytes;
  std::uint64_t items;
  Acc acc;
  friend bool operator==(const Shape&, const Shape&) = default;
};

std::vector<Shape> shapes(const std::vector<Slab>& slabs) {
  std::vector<Shape> out;
  for (const Slab& s : slabs) out.push_back({s.byte_len(), s.len(), s.acc()});
  return out;
}

// 100 runs of two 7s, 2 bytes each. Every slab closes after the step that brings it to 64 bytes:
// 32 runs, 64 items and acc 64 × 7 = 448. The last 4 runs make an 8-byte slab.
TEST(SlabWriterCuts, RunsCutAfterTheStepThatReachesTheBudget) {
  W w(64, false);
  for (int i = 0; i < 100; ++i) w.flush_run(2, 7);
  const auto slabs = std::move(w).finish();
  EXPECT_EQ(shapes(slabs),
            (std::vector<Shape>{{64, 64, 448}, {64, 64, 448}, {64, 64, 448}, {8, 8, 56}}));
}

// 100 one-byte values. The first slab is 1 header byte plus 63 values. The rest start a new
// literal with its own header.
TEST(SlabWriterCuts, LiteralSplitAcrossSlabsGetsTwoHeaders) {
  W w(64, false);
  for (std::uint64_t v = 1; v <= 100; ++v) w.push_lit(v);
  const auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 2u);
  EXPECT_EQ(slabs[0].byte_len(), 64u);
  EXPECT_EQ(slabs[0].bytes()[0], 0x41);  // 63 values
  EXPECT_EQ(slabs[0].len(), 63u);
  EXPECT_EQ(slabs[1].byte_len(), 38u);
  // "5b" is the second header and "40" the value 64, followed by 36 more values: 1 + 37 = 38
  // bytes.
  EXPECT_EQ(to_hex(slabs[1].bytes()).substr(0, 4), "5b40");  // 37 values from 64
}

// Alternating 0 and 1 never forms a run, so all 65 values sit in one literal. 67 = 65 + a two-byte
// header, and slab_bytes already counts both header bytes before finish.
TEST(SlabWriterCuts, LongLiteralHeaderIsCounted) {
  W w(W::kUnbounded, false);
  for (std::uint64_t v = 0; v < 65; ++v) w.push_lit(v % 2);
  EXPECT_EQ(w.slab_bytes(), 67u);
  const auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 1u);
  EXPECT_EQ(to_hex(slabs[0].bytes()).substr(0, 4), "bf7f");
}

// A copy lands whole in one slab. If it would cross the budget, the open slab closes first. If it
// fits, it joins the slab and can close it. A copy larger than the budget still makes a single
// slab.
TEST(SlabWriterCuts, CopiesAreNeverSplit) {
  const std::vector<std::uint8_t> src(100, 0x01);  // stands for whole runs
  // 30 runs of two 1s: 60 bytes, 60 items, acc 60.
  const auto fill60 = [](W& w) {
    for (int i = 0; i < 30; ++i) w.flush_run(2, 1);
  };
  {
    W w(64, false);
    fill60(w);
    w.copy(src, 0, 10, 0, 5, 0);  // 60 + 10 > 64: closes first
    EXPECT_EQ(shapes(std::move(w).finish()), (std::vector<Shape>{{60, 60, 60}, {10, 5, 0}}));
  }
  {
    W w(64, false);
    fill60(w);
    w.copy(src, 0, 4, 0, 2, 0);  // joins and reaches 64
    w.flush_run(2, 1);
    // The copy lifts the first slab to 64 bytes and 62 items, so the next run goes into a second
    // slab.
    EXPECT_EQ(shapes(std::move(w).finish()), (std::vector<Shape>{{64, 62, 60}, {2, 2, 2}}));
  }
  {
    W w(64, false);
    w.copy(src, 0, 100, 0, 50, 0);
    EXPECT_EQ(shapes(std::move(w).finish()), (std::vector<Shape>{{100, 50, 0}}));
  }
}

TEST(SlabWriterCuts, CopyContinuingALiteralClosesItWhenRunsFollow) {
  // Open literal 1 2 3; a copy whose first two values continue it and which
  // holds 5 items in all; then a new literal value.
  const std::vector<std::uint8_t> src = hex_bytes("04 05 03 09");  // values 4 5, then 3x9
  W w(W::kUnbounded, false);
  for (std::uint64_t v = 1; v <= 3; ++v) w.push_lit(v);
  w.copy(src, 0, 4, 2, 5, 0);
  w.push_lit(8);
  std::vector<std::uint8_t> out;
  std::move(w).write(out);
  // The first header counts all five literal values, 1 2 3 plus the copied 4 5. The copy's run
  // then ends the literal, so 8 needs a new header.
  EXPECT_EQ(to_hex(out),
            "7b01020304050309"
            "7f08");
}

// A locked writer ignores its budget. Slabs close only at manual_slab_break, here after runs 32,
// 64 and 96.
TEST(SlabWriterCuts, LockedWriterCutsOnlyWhenTold) {
  W w(64, true);
  for (int i = 0; i < 100; ++i) {
    w.flush_run(2, 1);
    if (i % 32 == 31) w.manual_slab_break();
  }
  w.manual_slab_break();
  w.manual_slab_break();  // nothing open: nothing happens
  const auto slabs = std::move(w).finish();
  EXPECT_EQ(shapes(slabs),
            (std::vector<Shape>{{64, 64, 64}, {64, 64, 64}, {64, 64, 64}, {8, 8, 8}}));

  W one(64, true);
  for (int i = 0; i < 500; ++i) one.flush_run(2, 1);
  // 500 runs, 1000 bytes, stay in one slab because no break is asked for.
  EXPECT_EQ(std::move(one).finish().size(), 1u);
}

TEST(SlabWriterCuts, NullRunsAndEmptyWriters) {
  W w(W::kUnbounded, false);
  w.flush_null_run(1000);
  const auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 1u);
  // 1000 nulls in 3 bytes, one null run.
  EXPECT_EQ(to_hex(slabs[0].bytes()), "00e807");
  EXPECT_EQ(slabs[0].len(), 1000u);

  // A writer with no steps hands back no slabs at all, not one empty slab.
  EXPECT_TRUE(W(64, false).finish().empty());
  W zero_bytes(64, false);
  zero_bytes.push(W::Action(W::NullRun{5}), 5, 0);  // 0 bytes: recorded as nothing
  EXPECT_TRUE(std::move(zero_bytes).finish().empty());
}

TEST(SlabWriterCuts, StepsWithoutItemsNeverCloseASlab) {
  // Over-long null runs of count 0 push an unlocked writer past its budget
  // without items; no slab may close empty, and the trailing ones vanish.
  W w(8, false);
  // Each zero-count null run here takes 3 bytes, so the writer passes its 8-byte budget while
  // holding no items.
  for (int i = 0; i < 10; ++i) w.push(W::Action(W::NullRun{0}), 0, 3);
  w.flush_run(2, 4);
  for (int i = 0; i < 10; ++i) w.push(W::Action(W::NullRun{0}), 0, 3);
  const auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 1u);
  EXPECT_EQ(slabs[0].len(), 2u);
  // The run of two 4s is the only content: 2 items, acc 8.
  EXPECT_EQ(slabs[0].acc(), 8u);

  W only_empty(8, false);
  for (int i = 0; i < 10; ++i) only_empty.push(W::Action(W::NullRun{0}), 0, 3);
  EXPECT_TRUE(std::move(only_empty).finish().empty());
}

TEST(SlabWriterCuts, WriteFillsTheOpenLiteralHeader) {
  W w(64, true);
  for (std::uint64_t v = 1; v <= 3; ++v) w.push_lit(v);
  std::vector<std::uint8_t> out = {0xaa};
  // write appends to `out` and keeps the 0xaa already there. The literal header is filled with the
  // count of 3 as it is written.
  std::move(w).write(out);
  EXPECT_EQ(to_hex(out), "aa7d010203");
}

TEST(SlabWriterCuts, SignedWriterCarriesTheRunningValueAcrossSlabs) {
  SlabWriter<std::int64_t> w(64, true);
  w.set_init_abs(-4);
  w.set_abs(-4);
  // The running value starts at -4. The run adds 3 × 2 and the literal adds 5, giving 7.
  w.flush_run(3, 2);
  w.push_lit(5);
  EXPECT_EQ(w.abs(), 11 - 4);
  w.manual_slab_break();
  w.push_lit(1);
  const auto slabs = std::move(w).finish();
  ASSERT_EQ(slabs.size(), 2u);
  // Each slab records the running value at its start: -4 for the first, and 7 carried over into
  // the second.
  EXPECT_EQ(slabs[0].abs(), -4);
  EXPECT_EQ(slabs[1].abs(), 7);
}

TEST(SlabWriterDebug, StepsTable) {
  const std::vector<std::uint8_t> src(8, 0);
  W w(64, false);
  SlabWriter<std::string_view> text(128, false);
  SlabWriter<std::int64_t> signed_w(64, false);
  struct Case {
    std::string got, want;
  };
  // Each kind of step has its own rendering: u64 max is printed in full, text is quoted with
  // escapes, and raw bytes are listed in decimal.
  const Case cases[] = {
      {w.debug(W::Action(std::uint64_t{7})), "Op(WriteOp { value: 7 })"},
      {w.debug(Import{src, 2, 5, 3}), "Op(WriteOp { import: 2..5 })"},
      {w.debug(W::LitHead{3}), "LitHead(3)"},
      {w.debug(W::RunAction{3, 18446744073709551615u}), "Run(3, 18446744073709551615)"},
      {w.debug(W::NullRun{2}), "NullRun(2)"},
      {w.debug(W::SlabRecord{3, 2, -1, 10}), "Slab(3, Acc(2), -1, 10)"},
      {w.debug(W::SlabHead{}), "SlabHead"},
      {w.debug(W::BoolRun{3, true}), "BoolRun(3, true)"},
      {w.debug(W::BoolRun{0, false}), "BoolRun(0, false)"},
      {w.debug(W::RawRun{2, 0, {1, 255}}), "Raw([1, 255])"},
      {text.debug(decltype(text)::RunAction{2, "a\"b\n"}), R"(Run(2, "a\"b\n"))"},
      {text.debug(std::string_view("")), R"(Op(WriteOp { value: "" }))"},
      {signed_w.debug(std::int64_t{-5}), "Op(WriteOp { value: -5 })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The writer checks its placeholders before it fills them; a fault names
// what it found and what it expected.
TEST(SlabWriterDebug, PlaceholderFaults) {
  W w(W::kUnbounded, false);  // steps: SlabHead
  // A fresh writer has exactly one step, SlabHead at index 0.
  EXPECT_EQ(w.placeholder_fault(0, W::SlabHead{}), std::nullopt);
  EXPECT_EQ(w.placeholder_fault(0, W::LitHead{0}),
            "slab writer placeholder at step 0: found SlabHead, expected LitHead(0)");
  // An index past the last step is reported as "no step".
  EXPECT_EQ(w.placeholder_fault(1, W::SlabHead{}),
            "slab writer placeholder at step 1: found no step, expected SlabHead");

  // push_lit opens a literal with a LitHead(0) placeholder at step 1, then writes the value at
  // step 2.
  w.push_lit(5);  // SlabHead, LitHead(0), Op(5)
  EXPECT_EQ(w.placeholder_fault(1, W::LitHead{0}), std::nullopt);
  EXPECT_EQ(w.placeholder_fault(2, W::LitHead{0}),
            "slab writer placeholder at step 2: found Op(WriteOp { value: 5 }), expected "
            "LitHead(0)");
  // The run ends the literal and writes its count of 1 into the header, so LitHead(0) no longer
  // matches.
  w.flush_run(4, 1);  // fills the header: LitHead(1)
  EXPECT_EQ(w.placeholder_fault(1, W::LitHead{0}),
            "slab writer placeholder at step 1: found LitHead(1), expected LitHead(0)");

  // A long raw value is shown from the writer's own buffer.
  W raw(W::kUnbounded, false);
  const std::vector<std::uint8_t> long_value(40, 9);
  raw.flush_raw(long_value);
  EXPECT_EQ(raw.placeholder_fault(1, W::SlabHead{}),
            "slab writer placeholder at step 1: found Raw(" + ulno::base::byte_list(long_value) +
                "), expected SlabHead");
}

// unite adds the first two fields (2 + 3 = 5, 10 + 5 = 15). For min and max, a side whose min and
// max are 0 does not count: {0,0} united with {5,6} gives {5,6}, and only two zero sides give
// {0,0}.
TEST(SlabWeightUnion, ZeroNeverWinsTheMin) {
  struct C {
    Agg a_min, a_max, b_min, b_max, min, max;
  };
  const C cases[] = {
      {0, 0, 5, 6, 5, 6}, {3, 4, 0, 9, 3, 9}, {3, 3, 2, 2, 2, 3}, {0, 0, 0, 0, 0, 0}};
  for (const C& c : cases) {
    SlabWeight a{2, 10, c.a_min, c.a_max};
    a.unite(SlabWeight{3, 5, c.b_min, c.b_max});
    EXPECT_EQ(a, (SlabWeight{5, 15, c.min, c.max}));
  }
  // The empty slab's weight equals the default weight.
  EXPECT_EQ(SlabWeight::alloc(Slab()), SlabWeight{});
}

}  // namespace tressel_writer_test
}  // namespace tressel::slab::writer
