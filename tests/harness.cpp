/*
 * Runs the qil binary, or any other program, as a child process inside a throwaway sandbox folder
 * and collects its exit status, stdout and stderr. Sandbox makes the temporary folders and a fixed
 * environment; run and runAs put an optional QIL_LAUNCHER command in front of the binary, and
 * spawnAndWait does the spawning, stdin setup, pipe draining and timeout kill. DevServer starts
 * the devserver binary, reads its base URL from the first line it prints, then scripts and
 * inspects it through /_test endpoints over httplib. The other helpers read and write files and
 * adjust expected paths and messages when underWine() holds.
 */
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qiltest {
namespace {

// An unset variable and an empty one both give the fallback.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Splits on runs of whitespace with no quoting; empty input gives an empty vector.
std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// Reads errno at the moment of the call, so callers whose error comes back as a return value set
// errno first.
void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

RunResult spawnAndWait(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const std::string& cwd,
                       const Stdin& in, std::chrono::seconds timeout) {
  // inPipe stays {-1, -1} unless stdin is a pipe; the later >= 0 checks rely on that.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below give the child
  // copies on fds 0 to 2 without that flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  switch (in.kind) {
    case Stdin::Kind::Null:
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      break;
    case Stdin::Kind::File:
      posix_spawn_file_actions_addopen(&fa, 0, in.data.c_str(), O_RDONLY, 0);
      break;
    case Stdin::Kind::Pipe:
      if (pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
      posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
      break;
    case Stdin::Kind::Closed:
      // The child starts with fd 0 closed, so it has no stdin at all, unlike /dev/null.
      posix_spawn_file_actions_addclose(&fa, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  // envp and args point into envStrings and argvCopy, which must outlive the posix_spawn call.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env)
    envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy)
    args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid;
  // posix_spawn does no PATH lookup, so args[0] must already be a usable path; runAs resolves a
  // bare launcher name for that reason.
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends are closed so that read returns 0 once the child, the only writer
  // left, exits.
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0) close(inPipe[0]);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno.
    errno = rc;
    fail("spawn " + argv[0]);
  }

  // Feed stdin from a thread so a child that does not read cannot block the reader loop.
  std::thread feeder;
  if (inPipe[1] >= 0) {
    feeder = std::thread([fd = inPipe[1], data = in.data] {
      // Without this, writing to a child that exited unread would raise SIGPIPE; ignored, write
      // fails and the loop stops. The setting applies to the whole process.
      std::signal(SIGPIPE, SIG_IGN);
      std::size_t off = 0;
      while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      // Closing the write end gives the child end-of-file on stdin.
      close(fd);
    });
  }

  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  // open counts the pipes not yet at end-of-file; the loop ends when both are.
  int open = 2;
  bool killed = false;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // At the deadline the child is killed once and this poll may wait a further second; after that
    // left turns negative, each poll waits 1 ms, and reading stops 2 s past the deadline, e.g. a
    // 10 s timeout gives up at 12 s.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    // A program the child started may still hold the pipes; they are not waited for long.
    if (killed && left < -2000) break;
    int n = poll(fds, 2, static_cast<int>(std::max<long>(left, 1)));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up with no data still needs a read, which returns 0 and closes that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      // 0 is end-of-file and a negative count an error; either way that pipe is finished.
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  // Pipes still open after an early break are closed here.
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // Retries on EINTR and blocks until the child has exited, which a killed child has.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (feeder.joinable()) feeder.join();
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL gives
  // 137.
  if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  // The marker makes a timed-out run visible in any failing stderr comparison.
  if (killed) r.err += "\n[harness: killed after timeout]";
  return r;
}

}  // namespace

bool underWine() {
  return envOr("QIL_LAUNCHER", "").find("wine") != std::string::npos;
}

// "/tmp/a" becomes "Z:\tmp\a".
std::string winePath(const std::string& hostPath) {
  std::string p = "Z:" + hostPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string shownPath(const std::string& hostPath) {
  return underWine() ? winePath(hostPath) : hostPath;
}

// Outside wine the message must be exactly prefix, reason and line feed; under wine the reason
// text is not compared, only that some text follows the prefix and that the sole line feed is the
// last character.
bool isFileFailure(const std::string& err, const std::string& what, const std::string& reason) {
  const std::string prefix = "qil: " + what + ": ";
  if (!underWine()) return err == prefix + reason + "\n";
  return err.rfind(prefix, 0) == 0 && err.size() > prefix.size() + 1 &&
         err.find('\n') == err.size() - 1;
}

// Keeps the major number, adds one to the minor and zeroes the rest: "1.4.2" gives "1.5.0", and
// "1.4" gives the same since a missing second dot makes substr take the rest; a version without a
// dot or a non-numeric minor makes stoi throw.
std::string nextMinorVersion(const std::string& version) {
  const std::size_t first = version.find('.');
  const std::size_t second = version.find('.', first + 1);
  const int minor = std::stoi(version.substr(first + 1, second - first - 1));
  return version.substr(0, first) + "." + std::to_string(minor + 1) + ".0";
}

std::string qilBinary() {
  // Each of these environment variables overrides a built-in default, and an empty value counts as
  // unset.
  return envOr("QIL_BINARY", QIL_DEFAULT_BINARY);
}
std::string signedQilBinary() {
  return envOr("QIL_SIGNED_BINARY", QIL_DEFAULT_SIGNED_BINARY);
}
std::string devserverBinary() {
  return envOr("QIL_DEVSERVER", QIL_DEFAULT_DEVSERVER);
}
std::string sourceDir() {
  return QIL_SOURCE_DIR;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps the bytes exactly as on disk, so comparisons see every carriage return.
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    // The inner scope closes and flushes the stream before chmod runs; chmod's result is not
    // checked.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << bytes;
  }
  chmod(path.c_str(), mode);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link reports its target's mode; a missing file gives 0, and 07777
  // keeps the permission bits plus setuid, setgid and sticky.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::set<std::string> folderEntries(const std::string& dir) {
  std::set<std::string> names;
  // Only the names are kept; the set sorts them, whatever order the folder lists them in.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qil-e2e-XXXXXX").string();
  // mkdtemp fills in the XXXXXX with a unique suffix and creates the folder.
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  root = tmpl;
  home = root + "/home";
  configHome = root + "/config";
  work = root + "/work";
  bin = root + "/bin";
  for (const auto& d : {home, configHome, work, bin})
    std::filesystem::create_directories(d);
  // PATH is only the sandbox bin folder, so the child finds only stubs written there; the default
  // server URL is one that gets no answer, so a run that sets no server of its own fails to
  // connect.
  env = {{"HOME", home},
         {"XDG_CONFIG_HOME", configHome},
         {"PATH", bin},
         {"LANG", "C.UTF-8"},
         {"TZ", "UTC"},
         {"QIL_NO_UPDATE_CHECK", "1"},
         {"QUILLNEST_URL", "http://127.0.0.1:9"}};
  // Sanitizer settings of the test run reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  if (underWine()) {
    for (const char* name :
         {"WINEPREFIX", "WINEDEBUG", "WINESERVER", "WINELOADER", "WINEARCH", "WINEDLLOVERRIDES"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Folders a test made read-only must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder is made writable before the iterator steps into it, so a read-only folder can
    // still be walked and emptied by remove_all.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(root, ec);
}

std::string Sandbox::configFile() const {
  return configHome + "/quillnest/config.json";
}

void Sandbox::writeStub(const std::string& name, const std::string& script) {
  // The stub resets its own PATH because the sandbox PATH holds only bin, where system commands
  // are not found.
  writeFile(bin + "/" + name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + script, 0755);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const Stdin& in,
                       std::chrono::seconds timeout) const {
  return runAs(qilBinary(), args, in, timeout);
}

RunResult Sandbox::runAs(const std::string& binary, const std::vector<std::string>& args,
                         const Stdin& in, std::chrono::seconds timeout) const {
  // The launcher's words come first, then the binary, then the arguments: QIL_LAUNCHER="wine"
  // gives {"wine", binary, args...}.
  std::vector<std::string> argv = splitWords(envOr("QIL_LAUNCHER", ""));
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  // A bare launcher name is resolved against the runner's PATH, because posix_spawn does not
  // search and the child's PATH is only the sandbox bin; if no folder has it, argv[0] is left as
  // it was and the spawn fails.
  if (argv[0].find('/') == std::string::npos) {
    // A launcher given by name is looked up on the test runner's own PATH.
    for (const auto& dir : splitWords([] {
           // The colons become spaces so that splitWords can split PATH into folders.
           std::string p = envOr("PATH", "/usr/bin:/bin");
           for (char& c : p)
             if (c == ':') c = ' ';
           return p;
         }())) {
      if (access((dir + "/" + argv[0]).c_str(), X_OK) == 0) {
        argv[0] = dir + "/" + argv[0];
        break;
      }
    }
  }
  return spawnAndWait(argv, childEnvironment(), work, in, timeout);
}

std::map<std::string, std::string> Sandbox::childEnvironment() const {
  std::map<std::string, std::string> childEnv = env;
  if (underWine()) {
    // wine sets these itself for every program it starts; the launcher puts them back.
    auto xdg = childEnv.find("XDG_CONFIG_HOME");
    std::map<std::string, std::string> windows = {
        {"AppData", xdg == childEnv.end() ? "" : winePath(xdg->second)},
        {"LOCALAPPDATA", winePath(home + "/AppData/Local")}};
    for (auto& [name, value] : windows) {
      if (auto it = childEnv.find(name); it != childEnv.end()) {
        value = it->second;
        childEnv.erase(it);
      }
      childEnv["QILWIN_SET_" + name] = value;
    }
  }
  return childEnv;
}

RunResult Sandbox::runProgram(const std::vector<std::string>& argv, const Stdin& in,
                              std::chrono::seconds timeout) const {
  // Unlike runAs, no launcher is put in front and env is passed without the wine renaming.
  return spawnAndWait(argv, env, work, in, timeout);
}

DevServer::DevServer(const std::vector<std::string>& extraArgs) {
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
  // --port 0 leaves the port choice to the server, which is why its URL has to be read back from
  // its output.
  std::vector<std::string> argv = {devserverBinary(), "--port", "0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> args;
  for (auto& s : argv)
    args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  pid_t pid;
  // The server gets the test process's own environment, not a sandbox one, and it shares the test
  // process's stderr.
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  if (rc != 0) {
    errno = rc;
    fail("spawn " + argv[0]);
  }
  pid_ = pid;
  outFd_ = outPipe[0];
  // The first line of its output is the base URL.
  std::string line;
  char c;
  pollfd pfd{outFd_, POLLIN, 0};
  // Reads one byte at a time, each poll waiting up to 20 s, and stops at a line feed, end-of-file
  // or timeout; only the first line is consumed, and outFd_ stays open until destruction.
  while (poll(&pfd, 1, 20000) > 0 && read(outFd_, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  // An empty line, e.g. from a server that exited early, also fails; the child is killed and
  // reaped here because a constructor that throws gets no destructor run.
  if (line.rfind("http", 0) != 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("stand-in service did not start: '" + line + "'");
  }
  baseUrl_ = line;
}

DevServer::~DevServer() {
  if (pid_ > 0) {
    // SIGTERM, then a wait, so the server process is reaped before the object goes away.
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) close(outFd_);
}

}  // namespace qiltest

namespace qiltest {
namespace {

std::unique_ptr<httplib::Client> clientFor(const std::string& base) {
  // Each call builds a fresh client, with certificate verification off and a 30 s read timeout.
  auto c = std::make_unique<httplib::Client>(base);
  c->enable_server_certificate_verification(false);
  c->set_read_timeout(30, 0);
  return c;
}

}  // namespace

boost::json::array DevServer::requests() const {
  auto r = clientFor(baseUrl_)->Get("/_test/requests");
  if (!r || r->status != 200) throw std::runtime_error("GET /_test/requests failed");
  // as_array throws if the body is JSON but not an array; parse throws if it is not JSON.
  return boost::json::parse(r->body).as_array();
}

void DevServer::script(const boost::json::object& answer) {
  // The answer goes over as a JSON body; a non-200 reply throws.
  auto r = clientFor(baseUrl_)->Post("/_test/script", boost::json::serialize(answer),
                                     "application/json");
  if (!r || r->status != 200) throw std::runtime_error("POST /_test/script failed");
}

void DevServer::reset() {
  auto r = clientFor(baseUrl_)->Post("/_test/reset", "", "text/plain");
  if (!r || r->status != 200) throw std::runtime_error("POST /_test/reset failed");
}

std::pair<int, std::string> DevServer::get(const std::string& pathAndQuery) const {
  // Unlike the /_test calls, any status is returned to the caller; only a missing response throws.
  auto r = clientFor(baseUrl_)->Get(pathAndQuery);
  if (!r) throw std::runtime_error("GET " + pathAndQuery + " failed");
  return {r->status, r->body};
}

std::pair<int, std::string> DevServer::postForm(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) const {
  httplib::Params params;
  for (const auto& [k, v] : fields)
    params.emplace(k, v);
  // httplib sends Params as a URL-encoded form, so a space in a value travels as a plus sign.
  auto r = clientFor(baseUrl_)->Post(path, params);
  if (!r) throw std::runtime_error("POST " + path + " failed");
  return {r->status, r->body};
}

}  // namespace qiltest
