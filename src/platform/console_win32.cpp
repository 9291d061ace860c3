#include "platform/console.h"

#include "platform/handle_win32.h"

#include <algorithm>
#include <climits>

#include "platform/wide.h"

namespace qil {
namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// UTF-16 of the bytes for a console, each invalid byte shown as U+FFFD.
std::wstring forConsole(std::string_view bytes) {
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, w.data(), n);
  return w;
}

// Pipes and files get the bytes exactly as given; a console window gets the text as UTF-16,
// which it shows correctly whatever its code page. A closed or full stream is not reported
// (nothing could show it).
void writeAll(DWORD which, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  if (isConsole(h)) {
    // A progress line erases the rest of its row with an escape sequence, which a console
    // window interprets only in its terminal mode; that mode is on just for this write, so the
    // window is left as it was found.
    DWORD mode = 0;
    const bool escapes = bytes.find('\x1b') != std::string_view::npos &&
                         ::GetConsoleMode(h, &mode) &&
                         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
                         ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    struct Restore {
      HANDLE h;
      DWORD mode;
      bool active;
      ~Restore() {
        if (active) ::SetConsoleMode(h, mode);
      }
    } restore{h, mode, escapes};
    std::wstring text = forConsole(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!::WriteConsoleW(h, rest.data(), chunk, &n, nullptr) || n == 0) return;
      rest.remove_prefix(n);
    }
    return;
  }
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return;
    bytes.remove_prefix(n);
  }
}

// Reads once from standard input: 0 at its end (a closed pipe is its end too), -1 on an error
// (its code in `error`).
long readSome(HANDLE in, char* buf, DWORD size, DWORD& error) {
  DWORD n = 0;
  if (::ReadFile(in, buf, size, &n, nullptr)) return static_cast<long>(n);
  error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return -1;
}

class ProcessConsole : public Console {
 public:
  void out(std::string_view bytes) override { writeAll(STD_OUTPUT_HANDLE, bytes); }
  void err(std::string_view bytes) override { writeAll(STD_ERROR_HANDLE, bytes); }
  // A console that cannot take the erasing escape sequence (before Windows 10) gets no
  // progress line rather than a garbled one.
  bool errIsTerminal() override {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!isConsole(h) || !::GetConsoleMode(h, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    ::SetConsoleMode(h, mode);
    return true;
  }
  std::size_t errColumns() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
  }
  bool inIsTerminal() override { return isConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

  Result<std::string> readInput(std::size_t limit) override {
    std::string data;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return data;
    std::size_t chunk = 64 * 1024;
    while (data.size() < limit) {
      std::size_t want = std::min(chunk, limit - data.size());
      std::size_t old = data.size();
      data.resize(old + want);
      DWORD error = 0;
      long n = readSome(in, data.data() + old, static_cast<DWORD>(want), error);
      if (n < 0) return Error{wide::systemMessage(error)};
      data.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      if (chunk < 8 * 1024 * 1024) chunk *= 2;
    }
    return data;
  }

  std::string readSecretLine(std::string_view prompt) override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode))
      return Console::readSecretLine(prompt);
    // Line input stays on (the typed line is still handed over whole); only its echo goes.
    const bool quiet = ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    err(prompt);
    std::string line = readConsoleLine(in);
    if (quiet) ::SetConsoleMode(in, mode);
    err("\n");
    return line;
  }

  std::string readLine() override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return {};
    if (isConsole(in)) return readConsoleLine(in);
    return readLineWith([in](char* buf, std::size_t size) {
      DWORD error = 0;
      return readSome(in, buf, static_cast<DWORD>(size), error);
    });
  }

 private:
  // A console hands over whole typed lines; reading them as UTF-16 keeps any script intact.
  static std::string readConsoleLine(HANDLE in) {
    std::wstring line;
    wchar_t buf[4096];
    for (;;) {
      DWORD n = 0;
      if (!::ReadConsoleW(in, buf, 4096, &n, nullptr) || n == 0) break;
      std::wstring_view got(buf, n);
      std::size_t nl = got.find(L'\n');
      if (nl != std::wstring_view::npos) {
        line.append(got.substr(0, nl + 1));
        break;
      }
      line.append(got);
    }
    return wide::toUtf8(line);
  }
};

}  // namespace

const std::string_view kEndOfInputKeys = "Ctrl-Z then Enter";

// A missing standard handle is null and is never reused for another object, so nothing to do.
void holdStandardStreams() {}

std::unique_ptr<Console> makeProcessConsole() {
  return std::make_unique<ProcessConsole>();
}

}  // namespace qil
