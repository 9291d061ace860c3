#include "desktop/desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "desktop/web_url.h"
#include "platform/process.h"

namespace qil {
namespace {

class WindowsDesktop : public Desktop {
 public:
  // Keeps copies of the variables it needs, so it does not depend on the lifetime of `env`.
  explicit WindowsDesktop(const Environment& env) {
    for (const char* name : {"PATH", "PATHEXT"})
      env_.set(name, env.get(name));
  }

  bool stdinIsPipe() override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    switch (::GetFileType(in)) {
      case FILE_TYPE_PIPE:
        return true;
      case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        return ::GetFileInformationByHandle(in, &info) != 0;
      }
      case FILE_TYPE_CHAR:  // a console or the null device
        return false;
      default:  // the query failed, or a kind of handle that says nothing about piping
        return false;
    }
  }

  bool copyToClipboard(std::string_view text) override {
    auto cmd = process::findProgram("cmd", env_);
    if (!cmd) return false;
    auto status = process::runWithInput(*cmd, {"/c", "clip"}, text);
    return status && *status == 0;
  }

  void openBrowser(std::string_view url) override {
    if (!isWebUrl(url)) return;
    auto rundll32 = process::findProgram("rundll32", env_);
    if (!rundll32) return;
    // Nothing to report: a browser that does not come up shows for itself.
    (void)process::startDetached(*rundll32, {"url.dll,FileProtocolHandler", std::string(url)});
  }

 private:
  MapEnvironment env_;
};

}  // namespace

std::unique_ptr<Desktop> makeDesktop(const Environment& env) {
  return std::make_unique<WindowsDesktop>(env);
}

}  // namespace qil
