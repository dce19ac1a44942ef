// A thread joined when it goes (std::jthread is not in every standard
// library the project builds with). An empty one owns no thread.
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace ulno::base {

class JoinedThread {
 public:
  JoinedThread() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, JoinedThread>) explicit JoinedThread(F&& f)
      : t_(std::forward<F>(f)) {}
  JoinedThread(JoinedThread&&) noexcept = default;
  JoinedThread& operator=(JoinedThread&& o) noexcept {
    join();
    t_ = std::move(o.t_);
    return *this;
  }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() { join(); }

  void join() noexcept {
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

}  // namespace ulno::base
