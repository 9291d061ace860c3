#include "desktop/desktop.h"

#include "platform/handle_win32.h"

#include <chrono>
#include <optional>
#include <string>

#include "desktop/web_url.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace qil {
namespace {

// The system's own copy of a program, from the system folder, or nothing when it is not there.
// Neither PATH nor the current folder is searched: a "clip.bat" in the folder the user works in
// (which is where the command interpreter would look first) must not receive the link.
std::optional<std::string> systemProgram(std::wstring_view file) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::wstring path(dir, n);
  path += L'\\';
  path += file;
  DWORD attr = ::GetFileAttributesW(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return wide::toUtf8(path);
}

class WindowsDesktop : public Desktop {
 public:
  explicit WindowsDesktop(const Environment&) {}

  bool stdinIsPipe() override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    switch (::GetFileType(in)) {
      case FILE_TYPE_PIPE:  // a pipe or a socket
      case FILE_TYPE_DISK:  // a redirected file
        return true;
      case FILE_TYPE_CHAR:  // a console or the null device
        return false;
      default:  // the query failed, or a kind of handle that says nothing about piping
        return false;
    }
  }

  // clip.exe itself rather than "cmd /c clip", whose command interpreter would look for clip in
  // the current folder first.
  bool copyToClipboard(std::string_view text) override {
    auto clip = systemProgram(L"clip.exe");
    if (!clip) return false;
    auto status = process::runWithInput(*clip, {}, text, kClipboardWait);
    return status && *status == 0;
  }

  void openBrowser(std::string_view url) override {
    if (!isWebUrl(url)) return;
    auto rundll32 = systemProgram(L"rundll32.exe");
    if (!rundll32) return;
    // Nothing to report: a browser that does not come up shows for itself.
    (void)process::startDetached(*rundll32, {"url.dll,FileProtocolHandler", std::string(url)});
  }
};

}  // namespace

std::unique_ptr<Desktop> makeDesktop(const Environment& env) {
  return std::make_unique<WindowsDesktop>(env);
}

}  // namespace qil
