// Raw DEFLATE inflating: round trips, damaged streams and the output cap.
#include "platform/deflate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/cancel.hpp"
#include "support/byte_literals.hpp"
#include "support/raw_deflate.hpp"

namespace ulno::platform {
namespace platform_deflate_test {

using ulno_test::raw_deflate;
using ulno_test::seq_bytes;
using ulno_test::text_bytes;
using ulno_test::Vec;

TEST(InflateRaw, RoundTripsAndAppends) {
  // Each inflate lands after "kept", showing the output is appended to rather than replaced.
  for (const Vec& plain : {Vec{}, text_bytes("hello hello hello"), seq_bytes(0, 300000)}) {
    Vec out = text_bytes("kept");
    auto n = inflate_raw(raw_deflate(plain), out);
    ASSERT_TRUE(n) << n.error().message();
    // The count returned is the bytes added, not the buffer's new total.
    EXPECT_EQ(*n, plain.size());
    ASSERT_EQ(out.size(), 4 + plain.size());
    EXPECT_EQ(Vec(out.begin(), out.begin() + 4), text_bytes("kept"));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin() + 4));
  }
}

TEST(InflateRaw, BytesAfterTheStreamAreIgnored) {
  Vec stream = raw_deflate(text_bytes("abc"));
  // A byte after the final block is neither taken as data nor reported as an error.
  stream.push_back(0xff);
  Vec out;
  auto n = inflate_raw(stream, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(out, text_bytes("abc"));
}

TEST(InflateRaw, DamagedStreamsFailAndLeaveTheOutput) {
  const Vec whole = raw_deflate(seq_bytes(7, 5000));
  struct Case {
    Vec stream;
    IoKind kind;
  };
  // A lone 0xff byte sets the final bit with block type 3; a stream cut three bytes short, or an
  // empty one, runs out before its end.
  const Case cases[] = {
      {ulno_test::hex_bytes("ff"), IoKind::InvalidData},  // reserved block type 3
      {Vec(whole.begin(), whole.end() - 3), IoKind::UnexpectedEof},
      {Vec{}, IoKind::UnexpectedEof},
  };
  for (const Case& c : cases) {
    Vec out = text_bytes("kept");
    auto n = inflate_raw(c.stream, out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, c.kind) << n.error().message();
    // A failure adds nothing, not even the part inflated before the damage.
    EXPECT_EQ(out, text_bytes("kept"));
  }
}

TEST(InflateRaw, OutputIsCappedAtTheLimit) {
  const Vec zeros(100000, 0);
  const Vec stream = raw_deflate(zeros);
  Vec out;
  // A limit equal to the inflated size is allowed; one byte less fails with kind Other and leaves
  // out empty.
  auto exact = inflate_raw(stream, out, zeros.size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, zeros.size());

  out.clear();
  auto over = inflate_raw(stream, out, zeros.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoKind::Other);
  EXPECT_EQ(over.error().message(), "inflated data too large");
  EXPECT_TRUE(out.empty());
}

// The cancel flag stops a long inflate between two pieces of output: the
// output is left as it was, into either buffer. One piece of output is
// made before the first poll, so a short stream is not stopped.
TEST(InflateRaw, CancelStopsALongInflate) {
  // 64 MiB of zeros, enough output to reach the cancel poll.
  const Vec long_stream = ulno_test::raw_deflate_zeros(std::uint64_t{64} << 20);
  const Vec short_stream = raw_deflate(text_bytes("short"));
  // Raised before all three calls, so each sees the flag from its start.
  request_cancel();
  Vec out = text_bytes("kept");
  auto into_vector = inflate_raw(long_stream, out);
  GrowableBytes grown;
  auto into_growable = inflate_raw(long_stream, grown);
  Vec short_out;
  auto short_one = inflate_raw(short_stream, short_out);
  // Withdrawn before any ASSERT can return early, so a failure never leaves the flag raised for
  // later tests.
  withdraw_cancel_request();
  ASSERT_FALSE(into_vector);
  EXPECT_EQ(into_vector.error().message(), "cancelled");
  EXPECT_EQ(out, text_bytes("kept"));
  ASSERT_FALSE(into_growable);
  EXPECT_EQ(into_growable.error().message(), "cancelled");
  EXPECT_EQ(grown.size(), 0u);
  EXPECT_TRUE(short_one);
  EXPECT_EQ(short_out, text_bytes("short"));

  Vec whole;
  // The same stream without the flag inflates to all 67108864 bytes, so the cancel flag is what
  // stopped it above.
  auto uncancelled = inflate_raw(long_stream, whole);
  ASSERT_TRUE(uncancelled) << uncancelled.error().message();
  EXPECT_EQ(whole.size(), std::size_t{64} << 20);
}

}  // namespace platform_deflate_test
}  // namespace ulno::platform
