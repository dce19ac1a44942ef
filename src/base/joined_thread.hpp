// A thread joined when it goes (std::jthread is not in every standard
// library the project builds with). An empty one owns no thread.
//
// Nothing the thread's function throws leaves the thread (an exception that
// did would end the process with std::terminate): the first one is kept,
// and the owner throws it again on its own thread after the join
// (rethrow_failure). So an allocation failure on a helper thread arrives on
// the thread that started it as the same std::bad_alloc, where that
// thread's own allocation failures are handled.
//
// The thread takes the program's thread steps (thread_steps.hpp) around
// its function.
#pragma once

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/thread_steps.hpp"

namespace ulno::base {

class JoinedThread {
 public:
  JoinedThread() = default;
  // Starts `f` on a new thread. Throws std::system_error when no thread can
  // be started, std::bad_alloc when its state cannot be allocated.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, JoinedThread>) explicit JoinedThread(F&& f)
      : failure_(std::make_unique<std::exception_ptr>()),
        t_([f = std::forward<F>(f), out = failure_.get()]() mutable noexcept {
          const ThreadSteps steps;
          try {
            f();
          } catch (...) {
            *out = std::current_exception();
          }
        }) {}
  JoinedThread(JoinedThread&&) noexcept = default;
  JoinedThread& operator=(JoinedThread&& o) noexcept {
    join();
    t_ = std::move(o.t_);
    failure_ = std::move(o.failure_);
    return *this;
  }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  // Joins; a failure not taken by rethrow_failure is dropped (the owner is
  // leaving anyway, by an error or an exception of its own).
  ~JoinedThread() { join(); }

  void join() noexcept {
    if (t_.joinable()) t_.join();
  }

  // Joins, then throws here what the thread's function threw, if anything
  // (once: the failure is taken).
  void rethrow_failure() {
    join();
    if (failure_ && *failure_) std::rethrow_exception(std::exchange(*failure_, nullptr));
  }

 private:
  std::unique_ptr<std::exception_ptr> failure_;  // where the thread keeps what it threw
  std::thread t_;
};

}  // namespace ulno::base
