// The one exit-101 path of the program.
#include "base/invariant.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ulno::base {

[[noreturn]] void invariant_failure(std::string_view message, std::source_location where) {
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true)) std::abort();
  std::fflush(stdout);
  std::fprintf(stderr, "ulno-decrypt: internal error at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace ulno::base
