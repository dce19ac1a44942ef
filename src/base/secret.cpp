/*
 * Wipes memory with explicit_bzero, skipping a null pointer or a zero length.
 */
#include "base/secret.hpp"

#include <string.h>

namespace ulno::base {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) ::explicit_bzero(p, n);
}

}  // namespace ulno::base
