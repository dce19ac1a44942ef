// Runs programs for a benchmark from a small launcher process, so that a
// run's peak resident memory (wait4's ru_maxrss) is its own.
//
// A process keeps, across exec, the peak resident size of the process image
// it replaced: the kernel carries the old memory's high-water mark into the
// process's ru_maxrss. Spawned straight from a benchmark that holds notes
// and histories of hundreds of MiB, every run's peak would read at least
// the benchmark's. The launcher is forked before the benchmark grows
// (start() early in main) and holds a few MiB; it spawns each run and
// reports its wait status, peak and wall time.
//
// Requests and replies go through two pipes: a request is four lists of
// strings (the arguments, the environment, one string written to the
// program's standard input, and the run's limits: its address space in
// bytes, its wall time in seconds and the file for its standard error, each
// empty for none), each u32 count then u32 length and bytes per string; a
// reply is a Launched, as bytes. The launcher exits when the request pipe
// closes, and on SIGINT or SIGTERM after killing the run in progress.
//
// The address-space limit (RLIMIT_AS) is set in the launcher around the
// spawn, so that the program inherits it and the launcher keeps its own;
// a program past its wall time is killed with SIGKILL.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ulno_bench {

struct Launched {
  int status = 0;          // the wait status; -1 when the program did not start
  std::int64_t peak = 0;   // ru_maxrss in bytes
  double seconds = 0;      // from spawn to exit
  bool timed_out = false;  // killed at its wall-time limit
};

// Limits on one run; 0 or empty: none.
struct RunLimits {
  std::uint64_t address_space = 0;  // bytes
  unsigned seconds = 0;             // wall time
  std::string stderr_path;          // else standard error goes to /dev/null
};

class Launcher {
 public:
  // Forks the launcher. REQUIRES: called once, while the process is small
  // and has one thread. Returns false when the pipes or the fork fail.
  bool start() {
    int req[2], rep[2];
    if (pipe2(req, O_CLOEXEC) != 0 || pipe2(rep, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(req[1]);
      close(rep[0]);
      serve(req[0], rep[1]);
    }
    close(req[0]);
    close(rep[1]);
    to_ = req[1];
    from_ = rep[0];
    return true;
  }

  pid_t pid() const { return pid_; }

  // Runs argv[0] with `argv` and `env`, `input` on its standard input and
  // its standard output and error on /dev/null (standard error to
  // limits.stderr_path when given), within `limits`. A broken launcher
  // gives a status of -1.
  Launched run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& input, const RunLimits& limits = {}) {
    std::string msg;
    put_list(msg, argv);
    put_list(msg, env);
    put_list(msg, {input});
    put_list(msg, {limits.address_space ? std::to_string(limits.address_space) : "",
                   limits.seconds ? std::to_string(limits.seconds) : "", limits.stderr_path});
    Launched out{.status = -1};
    if (!write_all(to_, msg.data(), msg.size()) || !read_all(from_, &out, sizeof out)) {
      out.status = -1;
    }
    return out;
  }

 private:
  static inline volatile sig_atomic_t running_ = 0;  // in the launcher: the run's pid
  static inline volatile sig_atomic_t timed_out_ = 0;

  static void on_alarm(int) {
    if (running_ > 0) {
      timed_out_ = 1;
      kill(running_, SIGKILL);
    }
  }

  static void on_signal(int) {
    if (running_ > 0) {
      kill(running_, SIGKILL);
      waitpid(running_, nullptr, 0);
    }
    _exit(1);
  }

  static bool write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = write(fd, c, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      c += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  static bool read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = read(fd, c, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  static void put_u32(std::string& out, std::uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static void put_list(std::string& out, const std::vector<std::string>& list) {
    put_u32(out, static_cast<std::uint32_t>(list.size()));
    for (const std::string& s : list) {
      put_u32(out, static_cast<std::uint32_t>(s.size()));
      out += s;
    }
  }
  static bool get_list(int fd, std::vector<std::string>& list) {
    std::uint32_t n = 0;
    if (!read_all(fd, &n, sizeof n)) return false;
    list.assign(n, std::string());
    for (std::string& s : list) {
      std::uint32_t len = 0;
      if (!read_all(fd, &len, sizeof len)) return false;
      s.resize(len);
      if (!read_all(fd, s.data(), len)) return false;
    }
    return true;
  }

  // The launcher's loop; never returns.
  [[noreturn]] static void serve(int in, int out) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A program may exit without reading its input.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction timer {};
    timer.sa_handler = on_alarm;
    sigemptyset(&timer.sa_mask);
    sigaction(SIGALRM, &timer, nullptr);
    std::vector<std::string> argv, env, input, limits;
    while (get_list(in, argv) && get_list(in, env) && get_list(in, input) && get_list(in, limits) &&
           !argv.empty() && input.size() == 1 && limits.size() == 3) {
      const RunLimits l{
          .address_space = limits[0].empty() ? 0 : std::strtoull(limits[0].c_str(), nullptr, 10),
          .seconds = limits[1].empty()
                         ? 0u
                         : static_cast<unsigned>(std::strtoul(limits[1].c_str(), nullptr, 10)),
          .stderr_path = limits[2]};
      const Launched r = spawn_and_wait(argv, env, input[0], l);
      if (!write_all(out, &r, sizeof r)) break;
    }
    _exit(0);
  }

  static Launched spawn_and_wait(std::vector<std::string>& argv, std::vector<std::string>& env,
                                 const std::string& input, const RunLimits& limits) {
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Launched r{.status = -1};
    int stdin_pipe[2];
    if (pipe2(stdin_pipe, O_CLOEXEC) != 0) return r;
    // SIGPIPE, ignored here, is the default again in the program.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdin_pipe[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (limits.stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, limits.stderr_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // The program inherits the limit; the launcher takes its own back.
    rlimit own{};
    getrlimit(RLIMIT_AS, &own);
    if (limits.address_space > 0) {
      const rlimit lowered{std::min<rlim_t>(limits.address_space, own.rlim_max), own.rlim_max};
      setrlimit(RLIMIT_AS, &lowered);
    }
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    if (limits.address_space > 0) setrlimit(RLIMIT_AS, &own);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(stdin_pipe[0]);
    if (spawned != 0) {
      close(stdin_pipe[1]);
      return r;
    }
    timed_out_ = 0;
    running_ = pid;
    if (limits.seconds > 0) ::alarm(limits.seconds);
    write_all(stdin_pipe[1], input.data(), input.size());
    close(stdin_pipe[1]);
    int status = 0;
    rusage ru{};
    pid_t got = 0;
    while ((got = wait4(pid, &status, 0, &ru)) < 0 && errno == EINTR) {
    }
    ::alarm(0);
    running_ = 0;
    r.timed_out = timed_out_ != 0;
    if (got != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = status;
    r.peak = static_cast<std::int64_t>(ru.ru_maxrss) * 1024;
    return r;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace ulno_bench
