#include "desktop/desktop.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "desktop/web_url.h"
#include "platform/process.h"

namespace qil {
namespace {

#if defined(__APPLE__)
constexpr bool kMacOS = true;
#else
constexpr bool kMacOS = false;
#endif

struct ClipboardProgram {
  const char* name;
  std::vector<std::string> args;
  bool enabled;
};

class PosixDesktop : public Desktop {
 public:
  // Keeps copies of the variables it needs, so it does not depend on the lifetime of `env`.
  explicit PosixDesktop(const Environment& env) {
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY", "WSL_DISTRO_NAME"}) {
      env_.set(name, env.get(name));
    }
  }

  bool stdinIsPipe() override {
    struct stat st {};
    if (::fstat(0, &st) != 0) return false;
    return !S_ISCHR(st.st_mode);
  }

  bool copyToClipboard(std::string_view text) override {
    const bool x11 = has("DISPLAY");
    const ClipboardProgram candidates[] = {
        {"pbcopy", {}, kMacOS},
        {"wl-copy", {}, has("WAYLAND_DISPLAY")},
        {"xclip", {"-selection", "clipboard"}, x11},
        {"xsel", {"--clipboard", "--input"}, x11},
        {"clip.exe", {}, has("WSL_DISTRO_NAME")},
    };
    // One wait for the whole step: a program stuck on a display server that never answers
    // costs the run at most this long, and then counts as a failed copy.
    const auto deadline = std::chrono::steady_clock::now() + kClipboardWait;
    for (const auto& c : candidates) {
      if (!c.enabled) continue;
      auto program = process::findProgram(c.name, env_);
      if (!program) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto status = process::runWithInput(*program, c.args, text, left);
      if (status && *status == 0) return true;
    }
    return false;
  }

  void openBrowser(std::string_view url) override {
    if (!isWebUrl(url)) return;
    std::optional<std::string> program;
    if (kMacOS) {
      program = process::findProgram("open", env_);
    } else {
      program = process::findProgram("xdg-open", env_);
      if (!program && has("WSL_DISTRO_NAME")) program = process::findProgram("wslview", env_);
    }
    if (!program) return;
    // Nothing to report: a browser that does not come up shows for itself.
    (void)process::startDetached(*program, {std::string(url)});
  }

 private:
  bool has(const char* name) const { return !env_.get(name).empty(); }

  MapEnvironment env_;
};

}  // namespace

std::unique_ptr<Desktop> makeDesktop(const Environment& env) {
  return std::make_unique<PosixDesktop>(env);
}

}  // namespace qil
