// Checks for fuzz harnesses: a failed check aborts, so libFuzzer keeps the
// input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ulno_test {

inline void require(bool ok) {
  if (!ok) std::abort();
}

// Aborts with the fault a model check found, if any.
inline void require_clean(const std::string& fault) {
  if (fault.empty()) return;
  std::fprintf(stderr, "model mismatch: %s\n", fault.c_str());
  std::abort();
}

}  // namespace ulno_test
