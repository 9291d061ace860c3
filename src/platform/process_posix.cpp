#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd_posix.h"

extern char** environ;

namespace qil::process {
namespace {

using posix::Fd;

// A close-on-exec pipe whose ends sit above the standard descriptors: when the caller runs with
// one of 0, 1 or 2 closed, a pipe end could otherwise land there and be clobbered by the
// redirections made for the child. 0 or the errno of the failure.
int makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
#if defined(__linux__)
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
#else
  if (::pipe(p) != 0) return errno;
#endif
  Fd raw[2] = {Fd(p[0]), Fd(p[1])};
  Fd* out[2] = {&readEnd, &writeEnd};
  for (int i = 0; i < 2; ++i) {
    int fd = ::fcntl(raw[i].get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return errno;
    out[i]->reset(fd);
  }
  return 0;
}

// The argument vector: argv[0] is the program's base name, as a shell would pass it.
class Argv {
 public:
  Argv(const std::string& program, const std::vector<std::string>& args) {
    auto slash = program.rfind('/');
    words_.push_back(slash == std::string::npos ? program : program.substr(slash + 1));
    words_.insert(words_.end(), args.begin(), args.end());
    for (auto& w : words_)
      ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  char* const* get() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// Only the three standard descriptors reach a started program: one inherited beyond them (a
// pipe the caller passed on as 3>&1) would stay open as long as the program runs, and a
// clipboard program that stays to serve the selection would hold the caller's reader forever.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void open(int fd, const char* path, int flags) {
    if (ok_) ok_ = ::posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0) == 0;
  }
  void dup2(int from, int to) {
    if (ok_) ok_ = ::posix_spawn_file_actions_adddup2(&fa_, from, to) == 0;
  }
  // Last, after the redirections, which may read descriptors above 2.
  void closeTheRest() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (ok_) ok_ = ::posix_spawn_file_actions_addclosefrom_np(&fa_, 3) == 0;
#else
    markDescriptorsCloseOnExec();
#endif
  }
  bool ok() const {
    return ok_;
  }
  const posix_spawn_file_actions_t* get() const {
    return &fa_;
  }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_ = false;
};

#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
// Where the spawn cannot close them itself: every descriptor above the standard ones is marked
// close-on-exec. Nothing of this process's own is lost by that, since it never runs exec itself.
void markDescriptorsCloseOnExec() {
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}
#endif

// The child starts with no blocked signals and SIGPIPE at its default action, whatever the caller
// has set (an ignored signal would otherwise stay ignored across exec).
class SpawnAttr {
 public:
  SpawnAttr() {
    initialised_ = ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttr() {
    if (initialised_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool initialised_ = false;
  bool ok_ = false;
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    FileActions& fa) {
  fa.closeTheRest();
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) return posix::errnoError("cannot start", program, ENOMEM);
  Argv argv(program, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.get(), environ);
  if (rc != 0) return posix::errnoError("cannot start", program, rc);
  return pid;
}

int waitFor(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Keeps a write to a pipe whose reader has gone from raising SIGPIPE in this thread, whatever the
// process-wide disposition: the signal is blocked for the guard's life, and one that the writes
// raised is taken off the pending set before the old mask comes back. The write then simply
// fails with EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    wasPending_ = pending();
  }
  ~SigpipeGuard() {
    if (!wasPending_ && pending()) {
      int sig = 0;
      ::sigwait(&pipeSet_, &sig);  // returns at once: the signal is pending
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipeSet_;
  sigset_t old_;
  bool wasPending_ = false;
};

// 0 when every byte was written, else the errno of the failed write; ETIMEDOUT when the reader
// has not taken everything by the deadline.
int writeAllBefore(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  SigpipeGuard guard;
  for (;;) {
    const int err = posix::writeAll(fd, bytes);
    if (err == 0) break;
    if (err != EAGAIN && err != EWOULDBLOCK) return err;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    struct pollfd p {
      fd, POLLOUT, 0
    };
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
  return 0;
}

constexpr int kStillRunning = -2;

// As waitFor, or kStillRunning when the program has not ended by the deadline (it is not waited
// for any further, and keeps running).
int waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int st = 0;
    const pid_t done = ::waitpid(pid, &st, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return -1;
    if (done == pid) {
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kStillRunning;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls from here on: the caller may have other threads.
[[noreturn]] void reportAndExit(int errorFd, int err) {
  ssize_t ignored = ::write(errorFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name, const Environment& env) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string path = env.get("PATH");
  std::string_view rest = path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<int> runWithInput(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd readEnd, writeEnd;
  if (int err = makePipe(readEnd, writeEnd)) return posix::errnoError("cannot start", program, err);
  FileActions fa;
  fa.dup2(readEnd.get(), 0);
  fa.open(1, "/dev/null", O_WRONLY);
  fa.open(2, "/dev/null", O_WRONLY);
  auto pid = spawn(program, args, fa);
  if (!pid) return pid.error();
  readEnd.reset();

  int writeError = writeAllBefore(writeEnd.get(), input, deadline);
  writeEnd.reset();  // the end of input
  if (writeError == ETIMEDOUT) return posix::errnoError("cannot write to", program, ETIMEDOUT);
  int status = waitUntil(*pid, deadline);
  if (status == kStillRunning) return posix::errnoError("cannot wait for", program, ETIMEDOUT);
  if (writeError != 0) return posix::errnoError("cannot write to", program, writeError);
  if (status < 0) return posix::errnoError("cannot wait for", program, ECHILD);
  return status;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  // A double fork: the middle process starts a session and the program in it, then ends at once
  // and is reaped here, so the program is handed to init (or the nearest subreaper) and never
  // becomes a child this process would have to reap. A close-on-exec pipe carries the errno of a
  // failed start back and reaches its end when exec succeeds, so the caller learns the outcome
  // without waiting for the program.
  Fd errRead, errWrite;
  if (int err = makePipe(errRead, errWrite)) return posix::errnoError("cannot start", program, err);
  Argv argv(program, args);  // built before fork: nothing may allocate in the children
  const char* path = program.c_str();
  char* const* words = argv.get();
  char** envp = environ;
  const int errorFd = errWrite.get();
  long openMax = ::sysconf(_SC_OPEN_MAX);
  const int maxFd = openMax < 0 || openMax > 65536 ? 65536 : static_cast<int>(openMax);

  pid_t middle = ::fork();
  if (middle < 0) return posix::errnoError("cannot start", program, errno);
  if (middle == 0) {
    if (::setsid() < 0) reportAndExit(errorFd, errno);
    pid_t child = ::fork();
    if (child < 0) reportAndExit(errorFd, errno);
    if (child > 0) ::_exit(0);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) reportAndExit(errorFd, errno);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(null, fd) < 0) reportAndExit(errorFd, errno);
    }
    if (null > 2) ::close(null);
      // Descriptors the caller inherited or some library opened without close-on-exec must not
      // live on in the program. The error pipe is close-on-exec already and stays open to exec.
#if defined(CLOSE_RANGE_CLOEXEC)
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
      for (int fd = 3; fd < maxFd; ++fd) {
        if (fd != errorFd) ::close(fd);
      }
    }
    ::execve(path, words, envp);
    reportAndExit(errorFd, errno);
  }

  errWrite.reset();
  int middleStatus = waitFor(middle);
  int err = 0;
  ssize_t n;
  while ((n = ::read(errRead.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) return posix::errnoError("cannot start", program, err);
  if (middleStatus != 0) return posix::errnoError("cannot start", program, ECHILD);
  return std::nullopt;
}

Result<Collected> runAndCollect(const std::string& program, const std::vector<std::string>& args) {
  Fd readEnd, writeEnd;
  if (int err = makePipe(readEnd, writeEnd)) return posix::errnoError("cannot start", program, err);
  FileActions fa;
  fa.open(0, "/dev/null", O_RDONLY);
  // One pipe for both streams keeps their writes in the order they were made.
  fa.dup2(writeEnd.get(), 1);
  fa.dup2(writeEnd.get(), 2);
  auto pid = spawn(program, args, fa);
  if (!pid) return pid.error();
  writeEnd.reset();

  Collected result;
  int readError = 0;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (n == 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  readEnd.reset();  // a program still writing gets EPIPE rather than blocking forever
  result.status = waitFor(*pid);
  if (readError != 0) return posix::errnoError("cannot read from", program, readError);
  if (result.status < 0) return posix::errnoError("cannot wait for", program, ECHILD);
  return result;
}

}  // namespace qil::process
