#pragma once

// End-to-end harness: runs the built qil (or any program) as a child process in a hermetic
// sandbox and captures what it writes. QIL_BINARY, QIL_SIGNED_BINARY and QIL_DEVSERVER override
// the built paths; QIL_LAUNCHER (e.g. "wine64") is put in front of the qil command line.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace qiltest {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Where the child's standard input comes from.
struct Stdin {
  enum class Kind { Null, Pipe, File, Closed } kind = Kind::Null;
  std::string data;  // Pipe: the bytes written; File: the path

  static Stdin null() { return {}; }
  static Stdin pipe(std::string bytes) { return {Kind::Pipe, std::move(bytes)}; }
  static Stdin file(std::string path) { return {Kind::File, std::move(path)}; }
  static Stdin closed() { return {Kind::Closed, {}}; }
};

// The version qil reports, from project(VERSION), and the next minor release after it: tests
// that offer an update follow a version bump.
inline const std::string kVersion = QIL_VERSION;
std::string nextMinorVersion(const std::string& version);
inline const std::string kNextVersion = nextMinorVersion(kVersion);

std::string qilBinary();
// The same program built to accept only updates signed with the test fixtures' release key.
std::string signedQilBinary();
std::string devserverBinary();
std::string sourceDir();

// True when qil is the Windows build run under wine (QIL_LAUNCHER names it). Tests of behaviour
// that only a Unix build has (stub shell scripts as programs, file modes, /dev/full, symbolic
// links, the Unix install) skip themselves then.
bool underWine();
// How a Windows program under wine names a host path (drive Z: is the host's root).
std::string winePath(const std::string& hostPath);
// A host path as qil names it in its messages: unchanged, or as above under wine.
std::string shownPath(const std::string& hostPath);

// Whether standard error holds exactly one failure line "qil: <what>: <reason>", the reason being
// the system's own words about the file. Under wine, whose words differ from Linux's, any one
// reason is accepted.
bool isFileFailure(const std::string& err, const std::string& what, const std::string& reason);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path);                   // permission bits
std::set<std::string> folderEntries(const std::string& dir);  // the names in a folder

// A temporary folder tree with HOME, XDG_CONFIG_HOME, a work folder and a folder of stub
// programs that is the whole PATH. Removed with everything in it on destruction.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string root, home, configHome, work, bin;
  // The child's whole environment. Defaults: HOME, XDG_CONFIG_HOME, PATH=bin, LANG=C.UTF-8,
  // QIL_NO_UPDATE_CHECK=1 and QUILLNEST_URL pointing at a closed loopback port, so nothing
  // leaves the machine unless a test says so. Under wine, wine's own settings from the test
  // run too; the program's AppData is then the Windows name of XDG_CONFIG_HOME (absent with it)
  // and LOCALAPPDATA that of home/AppData/Local, unless the test sets either here (an empty
  // value removes it).
  std::map<std::string, std::string> env;

  std::string configFile() const;  // XDG_CONFIG_HOME/quillnest/config.json

  // A shell-script program in bin. The script runs under /bin/sh with PATH=/usr/bin:/bin.
  void writeStub(const std::string& name, const std::string& script);

  // Runs qil (with the launcher) in `work`.
  RunResult run(const std::vector<std::string>& args, const Stdin& in = Stdin::null(),
                std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // The same for a copy of qil at `binary`.
  RunResult runAs(const std::string& binary, const std::vector<std::string>& args,
                  const Stdin& in = Stdin::null(),
                  std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // The environment qil runs with: `env`, and under wine the folders wine would otherwise set.
  std::map<std::string, std::string> childEnvironment() const;
  // Runs any program (argv[0] is a path) with this sandbox's environment.
  RunResult runProgram(const std::vector<std::string>& argv, const Stdin& in = Stdin::null(),
                       std::chrono::seconds timeout = std::chrono::seconds(60)) const;
};

// The local stand-in service, started on a free loopback port; stopped on destruction.
class DevServer {
 public:
  explicit DevServer(const std::vector<std::string>& extraArgs = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }

  // The test hooks (the server must be started with "--test-hooks").
  boost::json::array requests() const;             // GET /_test/requests
  void script(const boost::json::object& answer);  // POST /_test/script
  void reset();                                    // POST /_test/reset
  // A plain request to the server, for setting up state; returns (status, body).
  std::pair<int, std::string> get(const std::string& pathAndQuery) const;
  std::pair<int, std::string> postForm(
      const std::string& path,
      const std::vector<std::pair<std::string, std::string>>& fields) const;

 private:
  int pid_ = -1;
  int outFd_ = -1;
  std::string baseUrl_;
};

}  // namespace qiltest
