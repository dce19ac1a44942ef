// Test helpers around engine documents: a history saved as a document
// chunk by the test writer, saved bytes loaded (a failed load is a test
// failure and yields an empty document), and the object at a root key.
// Header-only, for GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ambrel/document/ambrel.hpp"
#include "support/history_writer.hpp"

namespace ulno_test::engine_doc {

// `h` written as one document chunk.
inline ChunkBytes saved(const history::History& h) {
  return doc::document_chunk(history::write(h).document);
}

// `bytes` loaded with `options`; an empty document (and a test failure)
// when the load fails.
inline ambrel::Ambrel loaded(const ChunkBytes& bytes, ambrel::LoadOptions options = {}) {
  auto d = ambrel::Ambrel::load_with_options(bytes, options);
  EXPECT_TRUE(d.has_value()) << d.error().message();
  return d ? std::move(*d) : ambrel::Ambrel::make();
}

// The id of the value at root key `key`; the root (and a test failure)
// when there is none.
inline ambrel::exid::ExId at_root(const ambrel::Ambrel& d, const char* key) {
  auto got = d.get_for(ambrel::exid::ExId::root(), ambrel::types::Prop(key), std::nullopt);
  EXPECT_TRUE(got && *got) << key;
  return got && *got ? (*got)->second : ambrel::exid::ExId::root();
}

}  // namespace ulno_test::engine_doc
