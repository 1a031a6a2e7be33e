#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace tarnovek::platform {
namespace {

// ---- Reaping the processes we start ------------------------------------------------------
//
// A started program is our child. Once it ends it stays a zombie, still listed in /proc, until
// its parent waits for it; without a wait the watch of the game would say "running" forever.
// Each started child gets one small thread that blocks in waitpid() on exactly that id. Waiting
// on one id is the only form that touches nothing else in the process: a SIGCHLD handler,
// SA_NOCLDWAIT or waitpid(-1) would also take the exit status of children that other code
// waits for (the opener of addresses, the web engine's helper processes watched by GLib).
// When the launcher ends first, the thread goes with it and init adopts and reaps the game.

struct ChildRegistry {
  std::mutex mutex;
  std::condition_variable reaped;
  std::set<pid_t> unreaped;  // started by us and not yet waited for
};

ChildRegistry& children() {
  // Never destroyed: reaper threads may still run while static objects are torn down at exit.
  static ChildRegistry* registry = new ChildRegistry;
  return *registry;
}

void reap_when_ended(std::future<pid_t> started) {
  const pid_t pid = started.get();
  if (pid <= 0) return;  // the start failed; nothing to wait for
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildRegistry& registry = children();
  std::lock_guard lock(registry.mutex);
  registry.unreaped.erase(pid);
  registry.reaped.notify_all();
}

// ---- posix_spawn helpers --------------------------------------------------------------------

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// The child starts with the system's defaults: an empty signal mask (the calling thread may
// block signals) and default dispositions (an ignored SIGPIPE would otherwise be inherited
// through exec).
int set_default_signals(SpawnAttributes& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &none); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all); rc != 0) return rc;
  return ::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The child changes into its working directory before exec, so a relative program path would
// be looked up from there; the program is meant relative to the launcher's own directory.
// The child's argv: the program, its arguments and the unquoted tail as the last item; ends
// with the null pointer. The pointers are into `start`, which must outlive the list.
std::vector<char*> argv_of(const ProcessStart& start) {
  std::vector<char*> argv;
  argv.reserve(start.args.size() + 3);
  argv.push_back(const_cast<char*>(start.program.c_str()));
  for (const std::string& arg : start.args) argv.push_back(const_cast<char*>(arg.c_str()));
  if (!start.unquoted_tail.empty()) argv.push_back(const_cast<char*>(start.unquoted_tail.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Result<std::string> exec_path(const ProcessStart& start) {
  if (start.program.starts_with('/') || start.working_directory.empty()) return start.program;
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return fail(last_os_error_text());
  return std::string(cwd.get()) + "/" + start.program;
}

Result<pid_t> spawn(const ProcessStart& start) {
  auto path = exec_path(start);
  if (!path) return fail(path.error());

  std::vector<char*> argv = argv_of(start);

  SpawnActions actions;
  if (!start.working_directory.empty()) {
    int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), start.working_directory.c_str());
    if (rc != 0) return fail(os_error_text(rc));
  }
  // Descriptors opened without O_CLOEXEC by some library must not leak into the game.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) {
    return fail(os_error_text(rc));
  }
  SpawnAttributes attributes;
  if (int rc = set_default_signals(attributes); rc != 0) return fail(os_error_text(rc));

  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, path->c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// ---- Starting from an open descriptor --------------------------------------------------------
//
// posix_spawn takes a path, which is looked up again at the start. To run exactly the file that
// was checked, a forked child executes the descriptor itself (execveat with an empty path). The
// child does only async-signal-safe calls; it reports a failure before or at exec as its errno
// through a close-on-exec pipe, which the parent reads: end of file means the exec succeeded.

// Closes every descriptor from `first` on except `keep_a` and `keep_b`.
void close_others_from(int first, int keep_a, int keep_b) {
  const int low = keep_a < keep_b ? keep_a : keep_b;
  const int high = keep_a < keep_b ? keep_b : keep_a;
  const auto close_between = [](int from, int to) {  // both ends included
    if (from > to) return;
    if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    for (int fd = from; fd <= to && fd < 65536; ++fd) ::close(fd);
  };
  close_between(first, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, INT_MAX);
}

[[noreturn]] void report_and_exit(int report, int error) {
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(int program, const char* folder, char* const argv[], int report) {
  if (folder != nullptr && ::chdir(folder) != 0) report_and_exit(report, errno);
  // The system's defaults for the game: default dispositions (an ignored SIGPIPE would be
  // inherited through exec) and, below, an empty signal mask.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  // Descriptors opened without O_CLOEXEC by some library must not leak into the game; the
  // program's own descriptor and the report pipe close at exec.
  close_others_from(3, program, report);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execveat(program, "", argv, environ, AT_EMPTY_PATH);
  report_and_exit(report, errno);
}

Result<pid_t> spawn_from_descriptor(const ProcessStart& start, int program) {
  std::vector<char*> argv = argv_of(start);
  const char* folder = start.working_directory.empty() ? nullptr : start.working_directory.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error_text());
  // Every signal blocked across the fork, so no handler of the launcher runs in the child.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(program, folder, argv.data(), report[1]);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fail(os_error_text(fork_error));
  }

  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_error));
  }
  return pid;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// ---- /proc ----------------------------------------------------------------------------------

// Reads at most `limit` bytes of a small /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    ssize_t got = ::read(fd, content.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

std::string base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable's file name: the target of /proc/<pid>/exe when we may read it (the kernel's
// own record, not spoofable by the process), else argv[0], else the kernel's short name.
std::string process_name(const std::string& proc_dir) {
  char target[PATH_MAX];
  ssize_t length = ::readlink((proc_dir + "/exe").c_str(), target, sizeof target);
  if (length > 0) {
    std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return base_name(path);
  }
  std::string cmdline = read_proc_file(proc_dir + "/cmdline", 4096);
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return base_name(argv0);
  std::string comm = read_proc_file(proc_dir + "/comm", 64);
  if (comm.ends_with('\n')) comm.pop_back();
  return comm;
}

std::optional<std::uint32_t> parse_pid(const char* name) {
  std::uint64_t value = 0;
  if (*name == '\0') return std::nullopt;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// True once the process is gone or has ended and only waits for its parent (a zombie).
bool has_ended(std::uint32_t pid) {
  std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 512);
  std::size_t close = stat.rfind(')');  // the command name itself may hold ')'
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// SIGKILL is delivered asynchronously. Waiting here for the end means that a watch asked right
// after a forced end already sees the process gone. Bounded: a process stuck in an
// uninterruptible wait ends only when the kernel lets it.
void wait_until_ended(std::uint32_t pid) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  ChildRegistry& registry = children();
  {
    std::unique_lock lock(registry.mutex);
    const auto id = static_cast<pid_t>(pid);
    if (registry.unreaped.contains(id)) {
      registry.reaped.wait_until(lock, deadline, [&] { return !registry.unreaped.contains(id); });
      return;
    }
  }
  while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
}

// Starts a child through `spawn_child` and hands it to a reaper thread (see above).
template <class Spawn>
Result<std::uint32_t> start_reaped(Spawn spawn_child) {
  // The reaper thread exists before the child does: if no thread can be made, nothing starts,
  // rather than a game whose end would never be noticed.
  std::promise<pid_t> started;
  try {
    std::thread(reap_when_ended, started.get_future()).detach();
  } catch (const std::system_error& error) {
    return fail(os_error_text(error.code().value()));
  }
  Result<pid_t> pid = spawn_child();
  if (!pid) {
    started.set_value(-1);
    return fail(pid.error());
  }
  {
    // Recorded before the reaper learns the id, so it is never erased before it is added.
    ChildRegistry& registry = children();
    std::lock_guard lock(registry.mutex);
    registry.unreaped.insert(*pid);
  }
  started.set_value(*pid);
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace

Result<std::uint32_t> start_detached(const ProcessStart& start) {
  return start_reaped([&] { return spawn(start); });
}

Result<std::uint32_t> start_detached(const ProcessStart& start, const InputFile& program) {
  return start_reaped(
      [&] { return spawn_from_descriptor(start, static_cast<int>(program.native_handle())); });
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

Result<std::vector<ProcessEntry>> process_snapshot() {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return fail(last_os_error_text());
  std::vector<ProcessEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(proc.get());
    if (entry == nullptr) break;
    std::optional<std::uint32_t> pid = parse_pid(entry->d_name);
    if (!pid) continue;  // ".", "self", "sys" and the like
    entries.push_back({*pid, process_name(std::string("/proc/") + entry->d_name)});
  }
  if (errno != 0) return fail(last_os_error_text());
  return entries;
}

bool force_end_process(std::uint32_t pid) {
  // kill(0, …) would hit our own process group and kill(-1, …) every process we may signal;
  // ids beyond pid_t's positive range name no single process, so they end nothing.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return false;
  wait_until_ended(pid);
  return true;
}

}  // namespace tarnovek::platform
