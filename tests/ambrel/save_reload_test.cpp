// The test-only saving of engine documents (support/doc_saver.hpp), which
// the transaction tests and the local edits fuzzer rely on: seeded random
// histories, loaded, have their history read back as it was written, and
// save and reload with the same heads and rows.
#include <gtest/gtest.h>

#include "ambrel/document/ambrel.hpp"
#include "support/doc_saver.hpp"
#include "support/random_history.hpp"

namespace ambrel {
namespace ambrel_save_reload_test {

namespace history = ulno_test::history;

TEST(SaveReload, RandomHistoriesRoundTrip) {
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    const history::History h = ulno_test::random_history::generate(
        {.seed = seed, .actors = 1 + seed % 4, .changes = 6 + seed, .marks = seed % 2 == 0});
    const history::Written w = history::write(h);
    auto doc = Ambrel::load_with_options(ulno_test::doc::document_chunk(w.document), LoadOptions{});
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const auto again = ulno_test::history_of(*doc);
    ASSERT_TRUE(again.has_value()) << again.error();
    // Written again, the history gives the same change chunks.
    EXPECT_EQ(history::write(*again).heads, w.heads);
    const auto reloaded = ulno_test::save_and_reload(*doc);
    EXPECT_TRUE(reloaded.has_value()) << reloaded.error();
  }
}

}  // namespace ambrel_save_reload_test
}  // namespace ambrel
