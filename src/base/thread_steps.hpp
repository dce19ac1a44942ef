// The steps every thread the program starts takes on itself: one before its
// work, one after it. The base layer starts threads (joined_thread.hpp) but
// knows nothing of signals; the start routine sets the steps
// (platform/process.hpp: each thread maps the alternate stack its
// fatal-signal handler runs on, and unmaps it at the end). Until they are
// set, a thread takes no step.
#pragma once

namespace ulno::base {

using ThreadStep = void (*)() noexcept;

// The steps of the threads that start from now on. Null: no step.
void set_thread_steps(ThreadStep first, ThreadStep last) noexcept;

// Takes the first step when made and the last when it goes, on the thread
// that makes it: the outermost object of a thread's function.
class ThreadSteps {
 public:
  ThreadSteps() noexcept;
  ~ThreadSteps();
  ThreadSteps(const ThreadSteps&) = delete;
  ThreadSteps& operator=(const ThreadSteps&) = delete;

 private:
  ThreadStep last_;  // the last step as it was when the first was taken
};

}  // namespace ulno::base
