// The one exit-101 path of the program.
#include "base/invariant.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ulno::base {

namespace {
// Atomic so that a failure on one thread can read it while another thread sets it; null means no
// cleanup.
std::atomic<FailureCleanup> g_cleanup{nullptr};
}  // namespace

void set_failure_cleanup(FailureCleanup cleanup) noexcept {
  g_cleanup.store(cleanup);
}

[[noreturn]] void invariant_failure(std::string_view message, std::source_location where) {
  static std::atomic<bool> reporting{false};
  // exchange returns the previous flag, so only the first failure reports; a second one, from the
  // cleanup or another thread, aborts.
  if (reporting.exchange(true)) std::abort();
  std::fflush(stdout);
  std::fprintf(stderr, "ulno-decrypt: internal error at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  if (const FailureCleanup cleanup = g_cleanup.load()) cleanup();
  // _Exit skips stdio flushing and exit handlers, which is why both streams are flushed above.
  std::_Exit(101);
}

}  // namespace ulno::base
