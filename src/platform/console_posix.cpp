/*
 * Implements the process console on POSIX, where output and error go to descriptors 1 and 2 and
 * input comes from descriptor 0, with reads retried when a signal interrupts them. A secret line
 * is read with terminal echo off inside a scoped EchoOff. While it lives, EchoOff also installs
 * handlers that put the saved terminal settings back if a signal ends the run mid-prompt.
 * holdStandardStreams fills any closed descriptor from 0 to 2 with the null device.
 */
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fd_posix.h"

namespace qil {
namespace {

// A closed or full stream is not reported: nothing could show it.
void writeAll(int fd, std::string_view bytes) {
  (void)posix::writeAll(fd, bytes);
}

// The terminal's settings while echo is off, so a signal that ends the run mid-prompt can put
// them back; the terminal would otherwise be left silent for the user's shell.
struct termios g_savedTerminal;
// Each of these signals gets restoreTerminalAndRaise while echo is off; old_ holds their previous
// handlers in this same order.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the saved settings, then re-raises the signal with its default action, so the process
// still ends the way the signal asked.
extern "C" void restoreTerminalAndRaise(int sig) {
  ::tcsetattr(0, TCSANOW, &g_savedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class EchoOff {
 public:
  EchoOff() {
    // With no terminal settings to read, nothing is installed and the destructor does nothing.
    if (::tcgetattr(0, &g_savedTerminal) != 0) return;
    installed_ = true;
    struct sigaction restore {};
    restore.sa_handler = &restoreTerminalAndRaise;
    sigemptyset(&restore.sa_mask);
    // SA_RESETHAND makes a second delivery of the same signal take the default action instead of
    // re-entering the handler.
    restore.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      ::sigaction(kRestoreSignals[i], &restore, &old_[i]);
    struct termios quiet = g_savedTerminal;
    // ECHONL is cleared too, so even the newline ending the typed line is not echoed;
    // readSecretLine writes its own.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Handlers stay installed even if this fails; active_ only decides whether the destructor
    // writes the settings back.
    active_ = ::tcsetattr(0, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!installed_) return;
    if (active_) ::tcsetattr(0, TCSAFLUSH, &g_savedTerminal);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
      ::sigaction(kRestoreSignals[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction old_[std::size(kRestoreSignals)]{};
  bool installed_ = false;
  bool active_ = false;
};

class ProcessConsole : public Console {
 public:
  void out(std::string_view bytes) override { writeAll(1, bytes); }
  void err(std::string_view bytes) override { writeAll(2, bytes); }
  bool errIsTerminal() override { return ::isatty(2) == 1; }
  std::size_t errColumns() override {
    struct winsize size {};
    if (::ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
  bool inIsTerminal() override { return ::isatty(0) == 1; }

  // Reads to end of input or `limit` bytes straight into the string, with the chunk doubling from
  // 64 KiB up to 8 MiB (64, 128, 256 KiB, and so on).
  Result<std::string> readInput(std::size_t limit) override {
    std::string data;
    std::size_t chunk = 64 * 1024;
    while (data.size() < limit) {
      std::size_t want = std::min(chunk, limit - data.size());
      std::size_t old = data.size();
      data.resize(old + want);
      ssize_t n = ::read(0, data.data() + old, want);
      if (n < 0) {
        // The unread tail is trimmed off before retrying or failing, so no zero bytes are left in
        // the result.
        data.resize(old);
        if (errno == EINTR) continue;
        return posix::errnoError(errno);
      }
      data.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      if (chunk < 8 * 1024 * 1024) chunk *= 2;
    }
    return data;
  }

  std::string readSecretLine(std::string_view prompt) override {
    // Without a terminal there is no echo to switch off, so the base class reads the line.
    if (!inIsTerminal()) return Console::readSecretLine(prompt);
    std::string line;
    {
      // The scope closes before the newline below, so echo and the old handlers are back by then.
      EchoOff quiet;
      err(prompt);
      line = readLine();
    }
    // The user's Enter was not echoed, so this moves the cursor to a new line.
    err("\n");
    return line;
  }

  std::string readLine() override {
    return readLineWith([](char* buf, std::size_t size) -> long {
      for (;;) {
        const ssize_t n = ::read(0, buf, size);
        // Only an interrupted read is retried; 0 at end of input and -1 on other errors go back to
        // readLineWith.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
      }
    });
  }
};

}  // namespace

const std::string_view kEndOfInputKeys = "Ctrl-D";

void holdStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor that fcntl reports as EBADF is filled; an open one, or any other failure,
    // is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since the lower ones are open by now.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // If the open failed or got another number, that one is closed and this stream stays unfilled.
    if (null != fd && null >= 0) ::close(null);
  }
}

std::unique_ptr<Console> makeProcessConsole() {
  return std::make_unique<ProcessConsole>();
}

}  // namespace qil
