// The run-length byte format: reading runs, canonical encoding through the
// encoder state, loading a column into slabs at the slab budget, and the
// malformed inputs that must come back as errors.
#include "tressel/rle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/encoder.hpp"
#include "tressel/rle_state.hpp"

namespace tressel::rle {
namespace tressel_rle_test {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using Vec = std::vector<std::uint8_t>;
using U = std::optional<std::uint64_t>;

template <class T>
std::string show(const Run<T>& r) {
  // A run prints as count, x, then the value or null; text prints as is, so an empty string leaves
  // nothing after the x.
  std::string out = std::to_string(r.count) + "x";
  if (!r.value) return out + "null";
  if constexpr (std::is_same_v<T, std::string_view>) {
    return out + std::string(*r.value);
  } else {
    return out + std::to_string(*r.value);
  }
}

// Every run try_next hands out, then "end" or the error's debug form.
template <class C>
std::string read_all(const Vec& bytes, C& c) {
  // Runs decoded before a failure stay in the string ahead of the error's debug form; the cursor
  // is passed by reference so callers can inspect it afterwards.
  std::string out;
  for (;;) {
    auto r = c.try_next(bytes);
    if (!r) return out + r.error().debug();
    if (!*r) return out + "end";
    out += show(**r) + " ";
  }
}

template <class C>
std::string read_all(const Vec& bytes) {
  C c;
  return read_all(bytes, c);
}

std::string encode_u(const std::vector<U>& items) {
  Vec out;
  UintCursor::encode_unless_empty(out, items);
  return to_hex(out);
}

TEST(RleRead, WorkedExampleAndCursorFields) {
  // 03 is a repeat of three 5s, 00 02 two nulls, 7D a literal of three: 3 + 2 + 3 gives pos 8,
  // equal here to the 8 bytes read, and acc is 3*5 + 7 + 8 + 9 = 39, nulls adding nothing.
  const Vec bytes = hex_bytes("03 05 00 02 7D 07 08 09");
  UintCursor c;
  EXPECT_EQ(read_all(bytes, c), "3x5 2xnull 1x7 1x8 1x9 end");
  EXPECT_EQ(c.pos, 8u);
  EXPECT_EQ(c.offset, 8u);
  EXPECT_EQ(c.acc, 39u);
  EXPECT_EQ(c.min, 5u);
  EXPECT_EQ(c.max, 9u);
  ASSERT_TRUE(c.lit);
  EXPECT_EQ(c.lit->index, 3u);
  EXPECT_EQ(c.lit->len, 3u);
  // head 4 is the byte holding 7D, and offset 5 is the first literal value after it.
  EXPECT_EQ(c.lit->head, 4u);
  EXPECT_EQ(c.lit->offset, 5u);
  // Reading again at the end stays at the end.
  auto again = c.try_next(bytes);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(RleRead, AcceptsNonCanonicalForms) {
  struct C {
    const char* hex;
    const char* runs;
  };
  // Headers are signed: positive counts a repeat, negative a literal of that many values, zero a
  // null run followed by its count. The reader accepts forms the canonical encoding avoids,
  // including a literal the input ends inside, which yields the values present.
  const C cases[] = {
      {"", "end"},
      {"01 05", "1x5 end"},
      {"00 00", "0xnull end"},
      {"7E 01 01", "1x1 1x1 end"},
      {"7F 01 7F 02", "1x1 1x2 end"},
      {"00 80 00 02 05", "0xnull 2x5 end"},  // long-form null count
      {"FE FF FF 7F 01 02", "1x1 1x2 end"},  // long-form literal header -2
      {"7D 81 01 02", "1x129 1x2 end"},      // literal cut short by the end
      {"C8 01 AC 02", "200x300 end"},
  };
  for (const C& c : cases) EXPECT_EQ(read_all<UintCursor>(hex_bytes(c.hex)), c.runs) << c.hex;
  // Signed values decode so 7F is -1; text values carry a length before their bytes, so 7F 00 is
  // one empty string.
  EXPECT_EQ(read_all<IntCursor>(hex_bytes("02 7F")), "2x-1 end");
  EXPECT_EQ(read_all<StrCursor>(hex_bytes("02 02 61 62 7F 00")), "2xab 1x end");
}

TEST(RleRead, LiteralRecordLivesForOneRepeatRun) {
  // The record made by literal 1, 2, 3 survives the following 4x5 run and is gone after 2x6; in
  // the second input, a null run clears it the same way.
  const Vec bytes = hex_bytes("7D 01 02 03 04 05 02 06 00 01");
  UintCursor c;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.try_next(bytes));
  ASSERT_TRUE(c.try_next(bytes));  // 4 x 5
  ASSERT_TRUE(c.lit);
  EXPECT_EQ(c.lit->index, 7u);
  ASSERT_TRUE(c.try_next(bytes));  // 2 x 6
  EXPECT_FALSE(c.lit);

  const Vec nulls = hex_bytes("7E 01 02 00 01");
  UintCursor d;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.try_next(nulls));
  EXPECT_FALSE(d.lit);
}

TEST(RleRead, MalformedInputIsAnErrorAndLeavesTheCursor) {
  struct C {
    const char* name;
    const char* hex;
    const char* runs;
  };
  // A literal whose count is not below the total byte length fails at its header as BadFormat.
  // Totals past 2^64 give Overflow: 2^64 - 1 nulls then one more, or 2^62 - 1 copies of 5.
  const C cases[] = {
      {"run header without value", "03", "InvalidNumber(IoError(UnexpectedEof))"},
      {"header cut inside", "80", "InvalidNumber(IoError(UnexpectedEof))"},
      {"null count missing", "00", "InvalidNumber(IoError(UnexpectedEof))"},
      {"overflowing header", "80 80 80 80 80 80 80 80 80 02 05", "InvalidNumber(Overflow)"},
      {"literal of two in two bytes", "7E 01", "BadFormat"},
      {"literal count far past the bytes", "80 80 80 80 80 80 80 80 80 7F 01", "BadFormat"},
      {"literal value cut", "7E 01 80 80", "1x1 InvalidNumber(IoError(UnexpectedEof))"},
      {"item count past 2^64", "00 FF FF FF FF FF FF FF FF FF 01 00 01",
       "18446744073709551615xnull InvalidNumber(Overflow)"},
      {"acc past 2^64", "FF FF FF FF FF FF FF FF 3F 05", "InvalidNumber(Overflow)"},
  };
  for (const C& c : cases) EXPECT_EQ(read_all<UintCursor>(hex_bytes(c.hex)), c.runs) << c.name;
  EXPECT_EQ(read_all<StrCursor>(hex_bytes("7F 01 FF")), "InvalidUtf8");
  EXPECT_EQ(read_all<StrCursor>(hex_bytes("7F 09 61")), "InvalidNumber(IoError(UnexpectedEof))");

  // The second literal value is cut off; the failed call leaves the cursor equal to its copy, so a
  // retry fails again.
  const Vec bytes = hex_bytes("7D 01 80 80");
  UintCursor c;
  ASSERT_TRUE(c.try_next(bytes));
  const UintCursor before = c;
  EXPECT_FALSE(c.try_next(bytes));
  EXPECT_EQ(c, before);
  EXPECT_FALSE(c.try_next(bytes));
}

TEST(RleEncode, CanonicalForms) {
  constexpr std::nullopt_t N = std::nullopt;
  struct C {
    std::vector<U> items;
    const char* hex;
  };
  // Three or more equal values, or exactly two, make a repeat run; lone or unequal values make a
  // literal; nulls get a zero header plus count. No non-null item means no bytes.
  const C cases[] = {
      {{5, 5, 5}, "0305"},
      {{1, 2}, "7e0102"},
      {{7}, "7f07"},
      {{N, 5}, "00017f05"},
      {{5, N}, "7f050001"},
      {{5, 5, 5, N, N, 7, 8, 9}, "030500027d070809"},
      {{5, 5, 5, N, N, 1, 2}, "030500027e0102"},
      {{1, 1, 2, 3, 3, 3}, "02017f020303"},
      {{1, 2, 2, 3, 4}, "7f0102027e0304"},
      {{1, 2, N, 3}, "7e010200017f03"},
      {{1, 2, 3}, "7d010203"},
      {{N, N, 5, 5, 5, 7}, "000203057f07"},
      {{6, 6, 6, 7, 6}, "03067e0706"},
      {{}, ""},
      {{N, N, N}, ""},
  };
  for (const C& c : cases) EXPECT_EQ(encode_u(c.items), c.hex) << c.hex;

  // 200 copies of 300 take header C8 01 and value AC 02. Alternating values keep neighbours
  // unequal: 64 of them take header 40, while 65 need BF 7F.
  std::vector<U> many(200, U{300});
  EXPECT_EQ(encode_u(many), "c801ac02");
  std::vector<U> lit64, lit65;
  for (std::uint64_t i = 0; i < 65; ++i) (i < 64 ? lit64 : lit65).push_back(i % 2 ? 1 : 2);
  lit65.insert(lit65.begin(), lit64.begin(), lit64.end());
  EXPECT_EQ(encode_u(lit64).substr(0, 2), "40");
  EXPECT_EQ(encode_u(lit65).substr(0, 4), "bf7f");

  Vec text;
  std::vector<std::optional<std::string_view>> ab{"ab", "ab"};
  StrCursor::encode_unless_empty(text, ab);
  EXPECT_EQ(to_hex(text), "02026162");
}

TEST(RleEncode, ChunksMergeAndZeroChunksWriteNothing) {
  using rle_state::RleState;
  Vec out;
  encoder::VecWriter<std::uint64_t> w(out);
  RleState<std::uint64_t> s;
  // append_chunk returns the items added. 1 and 2 stay a pending literal, the two 3s merge with
  // the later four 3s into 06 03, and the zero chunks add nothing.
  EXPECT_EQ(s.append_chunk(w, {1, 1}), 1u);
  EXPECT_EQ(s.append_chunk(w, {1, 2}), 1u);
  EXPECT_EQ(s.append_chunk(w, {2, 3}), 2u);  // 1, 2 then a chunk of two 3s
  EXPECT_EQ(s.append_chunk(w, {0, 9}), 0u);  // zero copies of a value: nothing
  EXPECT_EQ(s.append_chunk(w, {0, std::nullopt}), 0u);
  EXPECT_EQ(s.append_chunk(w, {4, 3}), 4u);  // merges into the pending run
  s.flush(w);
  EXPECT_EQ(to_hex(out), "7e01020603");
  EXPECT_EQ(s.kind(), RleState<std::uint64_t>::Kind::Empty);

  // A zero chunk between two equal values leaves one run, never a header 0.
  Vec out2;
  encoder::VecWriter<std::uint64_t> w2(out2);
  RleState<std::uint64_t> t;
  // Three 6s, zero 7s and one 6 come out as 04 06.
  t.append_chunk(w2, {3, 6});
  t.append_chunk(w2, {0, 7});
  t.append_chunk(w2, {1, 6});
  t.flush(w2);
  EXPECT_EQ(to_hex(out2), "0406");
}

TEST(RleEncode, FreeFlushRunPicksTheForm) {
  struct C {
    std::uint64_t count;
    U item;
    const char* hex;
  };
  // One item becomes a literal of one, one null a null run, more items a repeat run, and zero
  // items nothing.
  const C cases[] = {{1, 9, "7f09"}, {1, std::nullopt, "0001"}, {4, 9, "0409"}, {0, 9, ""}};
  for (const C& c : cases) {
    Vec out;
    encoder::VecWriter<std::uint64_t> w(out);
    encoder::flush_run<std::uint64_t>(w, c.count, c.item);
    EXPECT_EQ(to_hex(out), c.hex);
  }
  // A count above the largest header is split into several repeat runs.
  Vec out;
  encoder::VecWriter<std::uint64_t> w(out);
  // 2^63 + 5 exceeds the largest header, 2^63 - 1, so the remaining 6 form a second repeat run.
  encoder::flush_run<std::uint64_t>(w, (std::uint64_t{1} << 63) + 5, U{0});
  UintCursor c;
  EXPECT_EQ(read_all(out, c), "9223372036854775807x0 6x0 end");
}

TEST(RleLoad, CutsAtTheBudgetAfterTheRunThatReachesIt) {
  // One literal of 100 one-byte values: 62 values under 42, then 38 under 5A.
  Vec lit = hex_bytes("9C7F");
  for (std::uint8_t i = 0; i < 100; ++i) lit.push_back(i);
  auto col = UintCursor::load(lit);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 100u);
  ASSERT_EQ(col->slabs.size(), 2u);
  EXPECT_EQ(col->slabs[0].len(), 62u);
  EXPECT_EQ(col->slabs[0].byte_len(), 63u);
  EXPECT_EQ(col->slabs[0].bytes()[0], 0x42);
  EXPECT_EQ(col->slabs[1].len(), 38u);
  EXPECT_EQ(col->slabs[1].byte_len(), 39u);
  EXPECT_EQ(col->slabs[1].bytes()[0], 0x5A);
  EXPECT_EQ(col->slabs[1].bytes()[1], 62);

  // 40 repeat runs of two bytes: 32 runs (64 bytes), then 8.
  Vec runs;
  for (std::uint8_t i = 0; i < 40; ++i)
    runs.insert(runs.end(), {2, static_cast<std::uint8_t>(i % 2 + 1)});
  auto col2 = UintCursor::load(runs);
  ASSERT_TRUE(col2);
  ASSERT_EQ(col2->slabs.size(), 2u);
  EXPECT_EQ(col2->slabs[0].byte_len(), 64u);
  EXPECT_EQ(col2->slabs[1].byte_len(), 16u);
  // 16 runs of two 1s and 16 of two 2s: 16*2*1 + 16*2*2 = 96.
  EXPECT_EQ(col2->slabs[0].acc(), 96u);
  EXPECT_EQ(col2->slabs[0].min(), 1u);
  EXPECT_EQ(col2->slabs[0].max(), 2u);

  auto empty = UintCursor::load({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_TRUE(empty->slabs.empty());
}

TEST(RleLoad, LongFormLiteralHeaderIsCutAtItsRealStart) {
  // A repeat run, then a literal of 70 values whose header -70 is stored in
  // four bytes instead of two: the first slab's copy must stop before the
  // whole header, and the values get fresh headers.
  Vec bytes = hex_bytes("0205 BA FF FF 7F");
  for (std::uint8_t i = 0; i < 70; ++i) bytes.push_back(i + 10);
  auto col = UintCursor::load(bytes);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 72u);
  ASSERT_EQ(col->slabs.size(), 2u);
  // 2 + 4 + 58 source bytes reach the cut: the first slab holds 60 items in 2 + 1 + 58 = 61 bytes,
  // leaving 12 values.
  EXPECT_EQ(to_hex(col->slabs[0].bytes()).substr(0, 6), "020546");  // 2x5, literal of 58
  EXPECT_EQ(col->slabs[0].len(), 60u);
  EXPECT_EQ(col->slabs[0].byte_len(), 61u);
  EXPECT_EQ(to_hex(col->slabs[1].bytes()).substr(0, 2), "74");  // literal of 12
  std::vector<U> decoded;
  for (const auto& s : col->slabs) {
    UintCursor c;
    while (auto r = c.next(s.bytes())) decoded.insert(decoded.end(), r->count, r->value);
  }
  ASSERT_EQ(decoded.size(), 72u);
  EXPECT_EQ(decoded[0], U{5});
  EXPECT_EQ(decoded[2], U{10});
  EXPECT_EQ(decoded[71], U{79});
}

TEST(RleLoad, ZeroCountRunsNeverMakeAnEmptySlab) {
  // 40 null runs of count 0 in an over-long form (3 bytes each), then a
  // value: every budget cut falls on bytes that hold no items.
  Vec bytes;
  // 120 bytes of zero runs: cuts land among them, yet every slab must hold items, and with no
  // value after them there is no slab.
  for (int i = 0; i < 40; ++i) bytes.insert(bytes.end(), {0x00, 0x80, 0x00});
  bytes.insert(bytes.end(), {0x7F, 0x05});
  auto col = UintCursor::load(bytes);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 1u);
  for (const auto& s : col->slabs) EXPECT_GT(s.len(), 0u);

  Vec only_zero;
  for (int i = 0; i < 40; ++i) only_zero.insert(only_zero.end(), {0x00, 0x80, 0x00});
  auto col2 = UintCursor::load(only_zero);
  ASSERT_TRUE(col2);
  EXPECT_EQ(col2->len, 0u);
  EXPECT_TRUE(col2->slabs.empty());
}

TEST(RleLoad, ZeroCountRunAfterACutLiteralStaysARun) {
  // A literal of 70 values cut by the budget, then a null run of 0 items,
  // then a literal of 2 (or a repeat run): the second slab must not count
  // the bytes 00 00 as values of the cut literal.
  for (const char* tail : {"00 00 7E 01 02", "00 00 02 03", "00 80 00 7F 04"}) {
    // BA 7F is header -70, so the budget cuts this literal; each tail opens with a zero-count null
    // run, short or padded.
    Vec bytes = hex_bytes("BA 7F");
    for (std::uint8_t i = 0; i < 70; ++i) bytes.push_back(i + 10);
    const Vec t = hex_bytes(tail);
    bytes.insert(bytes.end(), t.begin(), t.end());
    auto col = UintCursor::load(bytes);
    ASSERT_TRUE(col) << tail;
    std::string runs;
    for (const auto& s : col->slabs) {
      UintCursor c;
      while (auto r = c.next(s.bytes())) runs += show(*r) + " ";
    }
    UintCursor whole;
    std::string want;
    while (auto r = whole.next(bytes)) want += show(*r) + " ";
    EXPECT_EQ(runs, want) << tail;
  }
}

TEST(RleLoad, ValueTestAndDecodeErrorsFailTheLoad) {
  // Returning a message rejects the value and becomes part of the load error; nullopt accepts it.
  const auto fits32 = [](const std::uint64_t& v) -> std::optional<std::string> {
    if (v > 0xffffffffu) return "value too large : " + std::to_string(v);
    return std::nullopt;
  };
  // These bytes encode 2^32, one past the limit; FF FF FF FF 0F is 2^32 - 1 and passes.
  auto big = UintCursor::load_with(hex_bytes("7F 80 80 80 80 10"), fits32);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "invalid value: value too large : 4294967296");
  EXPECT_TRUE(UintCursor::load_with(hex_bytes("7F FF FF FF FF 0F"), fits32));
  EXPECT_TRUE(UintCursor::load_with(hex_bytes("00 05"), fits32));

  // 7C is a literal of four in 4 bytes, not below the byte length; a string of the lone byte C0
  // fails UTF-8.
  auto bad_literal = UintCursor::load(hex_bytes("03 05 7C 01"));
  ASSERT_FALSE(bad_literal);
  EXPECT_EQ(bad_literal.error(), pack::PackError::bad_format());
  auto bad_text = StrCursor::load(hex_bytes("7F 01 C0"));
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error(), pack::PackError::invalid_utf8());
}

TEST(RleLoad, SingleSlabLoadKeepsTheBytes) {
  // Each input fits one slab, which keeps it byte for byte, non-canonical forms included.
  const char* cases[] = {"030500027d070809", "00 00 01 05", "7d010203", "7E 01 01 7F 01"};
  for (const char* hex : cases) {
    const Vec bytes = hex_bytes(hex);
    auto col = UintCursor::load(bytes);
    ASSERT_TRUE(col);
    ASSERT_EQ(col->slabs.size(), 1u) << hex;
    EXPECT_EQ(to_hex(col->slabs[0].bytes()), to_hex(bytes)) << hex;
  }
}

}  // namespace tressel_rle_test
}  // namespace tressel::rle
