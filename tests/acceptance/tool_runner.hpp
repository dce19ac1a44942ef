// Runs the built ulno-decrypt binary (ULNO_BINARY) the way a user does, for
// the acceptance tests: a fresh scratch folder per test holds the child's HOME
// and TMPDIR, its working folder, the vaults and the export destinations; the
// credential arrives on standard input through a pipe; standard output,
// standard error and the exit status come back whole.
//
//   Scratch s;                                     // removed with everything in it
//   const fs::path vault = s.vault(sealed);        // s.root / "vault"
//   ToolRun r = run_tool(s, {vault, s.root / "out"}, password_line(sealed).span());
//   EXPECT_EQ(r.status, 0);
//
// start_tool returns the running child instead, for tests that signal it
// part-way; RunOptions can send standard output to a file or a broken pipe,
// limit the child's address space, file size, CPU time, processes and
// stack, keep it to some CPUs, and bound how long a run may take.
//
// The child's environment holds only HOME, TMPDIR and PATH (and the file
// for its counted peak, and RunOptions::env, when asked), so the machine's
// real HOME never matters. Trees are compared as maps from '/'-separated
// relative paths to contents, folders ending in '/' with empty contents.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "support/sealer.hpp"

namespace ulno_accept {

namespace fs = std::filesystem;

// Whether the tool runs under the address or thread sanitizer. They reserve
// terabytes of address space up front (the thread sanitizer cannot even
// start within a limit) and report a failed allocation themselves instead
// of throwing, so an address-space limit means nothing under them; and the
// tool runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The usage text, without the line feed that follows it on the streams.
inline constexpr std::string_view kUsage =
    "ulno-decrypt: export a Ulno vault to plain markdown without the app installed\n"
    "\n"
    "USAGE:\n"
    "    ulno-decrypt [--recovery] [--history] [--yes] <vault-or-backup> <out-dir>\n"
    "\n"
    "ARGUMENTS:\n"
    "    <vault-or-backup>   A vault directory, or a .ulno-backup container file\n"
    "    <out-dir>           Where the plain markdown tree is written\n"
    "\n"
    "OPTIONS:\n"
    "    --recovery          Unlock with the 24-word recovery phrase instead of\n"
    "                        the master password\n"
    "    --history           Also export note snapshots (version history)\n"
    "    --yes               Skip the cloud-sync warning when <out-dir> is under a\n"
    "                        known cloud-synced folder (iCloud, Dropbox, ...)\n"
    "\n"
    "The master password (or recovery phrase) is read from the terminal with echo\n"
    "off, or piped on stdin for scripting. There is no --password flag and no\n"
    "ULNO_PASSWORD environment variable, so the credential never appears in a\n"
    "process listing and interactive entry never lands in shell history. A piped\n"
    "credential inherits the pipe's own exposure: `echo SECRET |` puts the secret\n"
    "in the invoking shell's history and in the echo process argv. Prefer a\n"
    "file-descriptor redirect or a file only the owner can read.\n"
    "\n"
    "The source of this tool is not yet public, so the binary cannot be\n"
    "independently verified. It exports your vault to plain markdown without the\n"
    "app installed; it does not claim to work without us.";

inline constexpr std::string_view kDeriving = "Deriving the vault key (Argon2id, ~1-3 s)... ";
inline constexpr std::string_view kDerivingDone =
    "Deriving the vault key (Argon2id, ~1-3 s)... done\n";

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A fresh folder with home/, tmp/ and work/ (the child's working folder).
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ulno-accept-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    for (const fs::path& d : {home(), tmp(), work()}) fs::create_directories(d);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path home() const { return root / "home"; }
  fs::path tmp() const { return root / "tmp"; }
  fs::path work() const { return root / "work"; }

  // Writes the sealed vault's files into root / name and returns that folder.
  fs::path vault(const ulno_test::SealedVault& v, std::string_view name = "vault") const {
    const fs::path dir = root / name;
    ulno_test::write_vault_folder(v, dir);
    return dir;
  }

  fs::path root;
};

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, -1 when a signal ended the child
  int signal = 0;
  // The child's peak resident memory, in bytes (VmHWM, read while it ran,
  // so its own image's and not the test process's it was forked from).
  std::int64_t peak_bytes = 0;
};

// The peak resident memory of the running process `pid` (VmHWM of
// /proc/<pid>/status), in bytes; 0 when it cannot be read.
inline std::int64_t resident_peak(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string word; status >> word;) {
    if (word != "VmHWM:") continue;
    std::int64_t kib = 0;
    status >> kib;
    return kib * 1024;
  }
  return 0;
}

struct RunOptions {
  std::optional<fs::path> cwd{};     // default: the scratch's work/
  std::optional<fs::path> tmpdir{};  // default: the scratch's tmp/
  // Standard output goes to this file instead of being captured (e.g.
  // /dev/full), or, when broken_stdout is set, into a pipe whose reading end
  // is already closed. Either way ToolRun::out stays empty.
  std::optional<fs::path> stdout_file{};
  bool broken_stdout = false;
  std::optional<rlim_t> address_space{};  // RLIMIT_AS of the child, in bytes
  std::optional<rlim_t> file_size{};      // RLIMIT_FSIZE of the child, in bytes
  std::optional<rlim_t> cpu_seconds{};    // the soft RLIMIT_CPU of the child (SIGXCPU)
  // RLIMIT_NPROC of the child, set as it becomes `user`: the most processes
  // and threads its user may have at once, counted over all of that user's
  // (root is exempt). At 1 the tool can start no thread.
  std::optional<rlim_t> processes{};
  std::optional<rlim_t> stack_size{};  // RLIMIT_STACK of the child, in bytes
  std::vector<int> cpus{};             // the CPUs the child may run on; empty: any
  // A child still running after this long is killed with SIGKILL, so that a
  // run that hangs fails its test instead of stalling the suite.
  std::chrono::seconds timeout{120};
  // Set: the tool, built with the test hooks, writes the most its memory
  // account held to this file as it exits (platform/memory_account.hpp).
  std::optional<fs::path> counted_peak_file{};
  // Set: the child runs as this user and group when the test runs as root
  // (for whom the modes of files stop nothing), and this copy of the
  // program instead of ULNO_BINARY (one that user can reach).
  std::optional<std::pair<uid_t, gid_t>> user{};
  std::optional<fs::path> program{};
  // More entries of the child's environment, "NAME=value".
  std::vector<std::string> env{};
};

// When the test runs as root: the child of `o` runs as `user`, from a copy
// of the program in the scratch, and the scratch's whole tree (made by now)
// belongs to that user. Returns false when the tree could not be given.
inline bool run_as_user(const Scratch& s, RunOptions& o, std::pair<uid_t, gid_t> user) {
  if (geteuid() != 0) return true;
  o.user = user;
  o.program = s.root / "ulno-decrypt";
  fs::copy_file(ULNO_BINARY, *o.program);
  for (const auto& e : fs::recursive_directory_iterator(s.root))
    if (lchown(e.path().c_str(), user.first, user.second) != 0) return false;
  return chown(s.root.c_str(), user.first, user.second) == 0;
}

// run_as_user as nobody (65534), for whom file modes and process limits
// hold.
inline void run_unprivileged(const Scratch& s, RunOptions& o) {
  ASSERT_TRUE(run_as_user(s, o, {65534, 65534})) << "the scratch could not be given to nobody";
}

// Whether a process runs with `arg` among its arguments.
inline bool running_with(const std::string& arg) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');) {
      if (a == arg) return true;
    }
  }
  return false;
}

// Calls done() every millisecond until it returns true or `limit` passes;
// returns its last answer.
inline bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One started child: signal it while it runs, then wait for its result.
class RunningTool {
 public:
  RunningTool(pid_t pid, fs::path out_file, fs::path err_file, std::chrono::seconds timeout)
      : pid_(pid),
        out_file_(std::move(out_file)),
        err_file_(std::move(err_file)),
        timeout_(timeout) {}
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;
  ~RunningTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int ws = 0;
      waitpid(pid_, &ws, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int sig) const { kill(pid_, sig); }

  // Waits for the child (killing it once the timeout has passed) and returns
  // its streams, status and peak memory.
  ToolRun wait() {
    ToolRun r;
    int ws = 0;
    int polls = 0;
    const bool ended = poll_until(
        [&] {
          // The peak only grows: read now and then, the last read is the
          // peak of all but the child's last few milliseconds.
          if (polls++ % 8 == 0) r.peak_bytes = std::max(r.peak_bytes, resident_peak(pid_));
          const pid_t got = waitpid(pid_, &ws, WNOHANG);
          if (got < 0 && errno != EINTR) std::abort();
          return got == pid_;
        },
        timeout_);
    if (!ended) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &ws, 0) < 0) {
        if (errno != EINTR) std::abort();
      }
    }
    pid_ = -1;
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    r.out = read_text(out_file_);
    r.err = read_text(err_file_);
    if (!ended) r.err += "[killed after the run's timeout]";
    fs::remove(out_file_);
    fs::remove(err_file_);
    return r;
  }

 private:
  pid_t pid_;
  fs::path out_file_, err_file_;
  std::chrono::seconds timeout_;
};

// The program, arguments, environment and limits of one child, made before
// fork: between fork and exec the child only makes system calls.
class ChildExec {
 public:
  ChildExec(const Scratch& s, const std::vector<std::string>& args, const RunOptions& o)
      : o_(o), cwd_(o.cwd.value_or(s.work())), program_(o.program.value_or(ULNO_BINARY)) {
    argv_s_.push_back(program_.string());
    argv_s_.insert(argv_s_.end(), args.begin(), args.end());
    for (std::string& a : argv_s_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    env_s_ = {"HOME=" + s.home().string(), "TMPDIR=" + o.tmpdir.value_or(s.tmp()).string(),
              "PATH=/usr/bin:/bin"};
    if (o.counted_peak_file)
      env_s_.push_back("ULNO_TEST_COUNTED_PEAK_FILE=" + o.counted_peak_file->string());
    env_s_.insert(env_s_.end(), o.env.begin(), o.env.end());
    for (std::string& e : env_s_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    CPU_ZERO(&cpu_set_);
    for (const int c : o.cpus) CPU_SET(c, &cpu_set_);
  }

  // In the child, its standard streams in place: the working folder, the
  // limits and CPUs, the signals at their defaults, then the program.
  [[noreturn]] void exec() const {
    if (chdir(cwd_.c_str()) != 0) _exit(126);
    if (o_.address_space) {
      const rlimit lim{*o_.address_space, *o_.address_space};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    if (o_.file_size) {
      const rlimit lim{*o_.file_size, *o_.file_size};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (o_.stack_size) {
      const rlimit lim{*o_.stack_size, *o_.stack_size};
      if (setrlimit(RLIMIT_STACK, &lim) != 0) _exit(126);
    }
    if (o_.cpu_seconds) {
      rlimit lim{};
      if (getrlimit(RLIMIT_CPU, &lim) != 0) _exit(126);
      lim.rlim_cur = *o_.cpu_seconds;
      if (setrlimit(RLIMIT_CPU, &lim) != 0) _exit(126);
    }
    if (!o_.cpus.empty() && sched_setaffinity(0, sizeof cpu_set_, &cpu_set_) != 0) _exit(126);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ})
      std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (o_.user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(o_.user->second) != 0 || setuid(o_.user->first) != 0))
      _exit(126);
    // The process limit once the child is its user, so that the switch is
    // not refused for processes that user has already.
    if (o_.processes) {
      const rlimit lim{*o_.processes, *o_.processes};
      if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(126);
    }
    execve(program_.c_str(), argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  const RunOptions& o_;
  fs::path cwd_;
  fs::path program_;
  std::vector<std::string> argv_s_, env_s_;
  std::vector<char*> argv_, envp_;
  cpu_set_t cpu_set_;
};

// Starts ULNO_BINARY with args, writes stdin_bytes into its standard input
// and closes it. The child starts with SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGXCPU and SIGXFSZ at their default actions and no signal blocked,
// whatever the test runner inherited.
inline RunningTool start_tool(const Scratch& s, const std::vector<std::string>& args,
                              std::span<const std::uint8_t> stdin_bytes, const RunOptions& o = {}) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const fs::path out_file = s.root / ("stdout-" + tag);
  const fs::path err_file = s.root / ("stderr-" + tag);
  const fs::path out_target = o.stdout_file.value_or(out_file);
  const ChildExec child(s, args, o);

  int in_pipe[2];
  if (pipe(in_pipe) != 0) std::abort();
  int out_pipe[2] = {-1, -1};
  if (o.broken_stdout && pipe(out_pipe) != 0) std::abort();

  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    const int out = o.broken_stdout ? out_pipe[1]
                                    : open(out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    for (const int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], out, err}) {
      if (fd > 2) close(fd);
    }
    child.exec();
  }
  close(in_pipe[0]);
  if (o.broken_stdout) {
    close(out_pipe[0]);
    close(out_pipe[1]);
  }
  std::size_t done = 0;
  while (done < stdin_bytes.size()) {
    const ssize_t n = write(in_pipe[1], stdin_bytes.data() + done, stdin_bytes.size() - done);
    if (n <= 0) break;  // the child closed its input
    done += static_cast<std::size_t>(n);
  }
  close(in_pipe[1]);
  return RunningTool(pid, out_file, err_file, o.timeout);
}

// Starts ULNO_BINARY on a fresh pseudo-terminal, which is its standard
// input, output and error and its controlling terminal; `master` receives
// the terminal's master side (the caller closes it). As start_tool
// otherwise; stdout and stderr of the ToolRun that wait() gives stay empty.
inline RunningTool start_tool_on_terminal(const Scratch& s, const std::vector<std::string>& args,
                                          int& master, const RunOptions& o = {}) {
  const ChildExec child(s, args, o);
  const fs::path none = s.root / "no-stream";
  write_text(none, "");
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) std::abort();
  if (pid == 0) child.exec();
  return RunningTool(pid, none, none, o.timeout);
}

// Runs ULNO_BINARY to its end; see start_tool.
inline ToolRun run_tool(const Scratch& s, const std::vector<std::string>& args,
                        std::span<const std::uint8_t> stdin_bytes, const RunOptions& o = {}) {
  return start_tool(s, args, stdin_bytes, o).wait();
}

inline ToolRun run_tool(const Scratch& s, const std::vector<std::string>& args,
                        std::string_view input, const RunOptions& o = {}) {
  return run_tool(s, args,
                  std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), o);
}

// The vault's password followed by a line feed, as a redirected file gives it.
inline ulno::base::SecretBytes password_line(const ulno_test::SealedVault& v) {
  ulno::base::SecretBytes line = v.password.clone();
  line.push_back('\n');
  return line;
}
inline ulno::base::SecretBytes phrase_line(const ulno_test::SealedVault& v) {
  ulno::base::SecretBytes line = v.recovery_phrase.clone();
  line.push_back('\n');
  return line;
}

// Every entry below dir: files with their contents, folders as "name/" -> "".
inline std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> t;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return t;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (it->is_directory()) {
      t[rel + "/"] = "";
    } else {
      t[rel] = read_text(it->path());
    }
  }
  return t;
}

// Names in dir that a run must never leave behind: "*.staging-*" and "*.tmp".
inline std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".staging-") != std::string::npos ||
        (name.size() > 4 && name.ends_with(".tmp"))) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// A vault of the given kind holding the given notes, sealed with the default
// credentials and the cheap Argon2id parameters. The options are filled one
// field at a time: GCC 12 warns falsely on a designated temporary of them.
inline ulno_test::SealedVault seal_notes(std::vector<ulno_test::VaultNote> notes,
                                         ulno_test::MetaKind kind = ulno_test::MetaKind::Ulv1) {
  ulno_test::VaultOptions o;
  o.meta.kind = kind;
  o.notes = std::move(notes);
  return ulno_test::seal_vault(o);
}

inline constexpr std::string_view kHelloNote = "---\ntitle: Hello\n---\nHi there.\n";
// One note, Hello.md at the top of the tree.
inline ulno_test::SealedVault hello_vault(ulno_test::MetaKind kind = ulno_test::MetaKind::Ulv1) {
  return seal_notes({{.id = ulno_test::v7_note_id(1), .text = kHelloNote}}, kind);
}

inline std::string summary(unsigned notes, unsigned attachments, unsigned folders, unsigned trashed,
                           unsigned snapshots, unsigned failed) {
  return "ulno-decrypt: exported " + std::to_string(notes) + " note(s), " +
         std::to_string(attachments) + " attachment(s), " + std::to_string(folders) +
         " folder(s), " + std::to_string(trashed) + " trashed, " + std::to_string(snapshots) +
         " snapshot(s), " + std::to_string(failed) + " failed\n";
}

inline std::string closing(const fs::path& dest) {
  return "Exported plaintext to: " + dest.string() + "\n";
}

// The two-line refusal of a destination under a cloud-synced folder.
inline std::string cloud_refusal(const fs::path& dest, std::string_view label) {
  return "ulno-decrypt: " + dest.string() + " is under " + std::string(label) +
         ", which syncs to the cloud.\nYour notes would be uploaded as plaintext. Re-run with "
         "--yes to proceed anyway.\n";
}

}  // namespace ulno_accept
