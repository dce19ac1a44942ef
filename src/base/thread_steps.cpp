// The steps of the program's threads, set once at the start.
#include "base/thread_steps.hpp"

#include <atomic>

namespace ulno::base {

namespace {
std::atomic<ThreadStep> g_first{nullptr};
std::atomic<ThreadStep> g_last{nullptr};
}  // namespace

void set_thread_steps(ThreadStep first, ThreadStep last) noexcept {
  g_last.store(last);
  g_first.store(first);
}

ThreadSteps::ThreadSteps() noexcept : last_(g_last.load()) {
  if (const ThreadStep first = g_first.load()) first();
}

ThreadSteps::~ThreadSteps() {
  if (last_ != nullptr) last_();
}

}  // namespace ulno::base
