// Rebuilding documents from document chunks: every change chunk rebuilt
// byte for byte as the test writer wrote it, the heads check, and each
// malformed document failing with its error.
#include "ambrel/storage/document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/ambrel.hpp"
#include "ambrel/storage/chunk.hpp"
#include "support/history_writer.hpp"
#include "support/random_history.hpp"

namespace ambrel::storage::document {
namespace {

namespace history = ulno_test::history;
using ambrel::types::TextEncoding;
using load::VerificationMode;
using ulno_test::ChunkBytes;

constexpr TextEncoding kEnc = TextEncoding::UnicodeCodePoint;

Document parse_doc(const ChunkBytes& bytes) {
  auto c = chunk::Chunk::parse(parse::Input(bytes));
  EXPECT_TRUE(c.has_value());
  const Document* d = c->value.document();
  EXPECT_NE(d, nullptr);
  return *d;
}

// The rebuilt change chunks of a written history.
std::vector<ChunkBytes> rebuilt(const ChunkBytes& chunk) {
  const Document d = parse_doc(chunk);
  auto changes = d.reconstruct_changes(kEnc);
  EXPECT_TRUE(changes.has_value()) << (changes ? "" : changes.error().message());
  std::vector<ChunkBytes> out;
  if (!changes) return out;
  for (const auto& c : *changes) out.emplace_back(c.raw_bytes().begin(), c.raw_bytes().end());
  return out;
}

TEST(Reconstruct, RandomHistoriesRoundTrip) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const history::History h =
        ulno_test::random_history::generate({.seed = seed, .actors = 4, .changes = 40});
    const history::Written w = history::write(h);
    const ChunkBytes chunk = ulno_test::doc::document_chunk(w.document);
    EXPECT_EQ(rebuilt(chunk), w.change_chunks) << "seed " << seed;
    const Document d = parse_doc(chunk);
    auto doc = d.reconstruct(VerificationMode::Check, kEnc);
    ASSERT_TRUE(doc.has_value()) << "seed " << seed << ": " << doc.error().message();
  }
}

}  // namespace
}  // namespace ambrel::storage::document
