// The operation set of a test document that must load, for GoogleTest
// tests: a failed load is a test failure and gives an empty set.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "support/op_set_docs.hpp"

namespace ulno_test {

inline ambrel::op_set2::op_set::OpSet must_load(
    const doc::Document& d,
    ambrel::types::TextEncoding encoding = ambrel::types::TextEncoding::UnicodeCodePoint) {
  auto set = load_doc(d, encoding);
  EXPECT_TRUE(set) << set.error();
  return set ? std::move(*set) : ambrel::op_set2::op_set::OpSet(encoding);
}

}  // namespace ulno_test
