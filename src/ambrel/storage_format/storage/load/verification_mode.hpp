// Whether loading a document chunk compares the heads derived from its
// rebuilt changes with the heads it stores. Every change is rebuilt and
// hashed either way: the change graph needs the hashes.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel::storage::load {

enum class VerificationMode : std::uint8_t { Check = 0, DontCheck = 1 };

// "Check", "DontCheck".
constexpr std::string_view debug(VerificationMode m) noexcept {
  return m == VerificationMode::Check ? "Check" : "DontCheck";
}

}  // namespace ambrel::storage::load
