#include "platform/console.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qil {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or full stream is not reported (nothing could show it)
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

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

  Result<std::string> readInput(std::size_t limit) override {
    std::string data;
    std::size_t chunk = 64 * 1024;
    while (data.size() < limit) {
      std::size_t want = std::min(chunk, limit - data.size());
      std::size_t old = data.size();
      data.resize(old + want);
      ssize_t n = ::read(0, data.data() + old, want);
      if (n < 0) {
        data.resize(old);
        if (errno == EINTR) continue;
        return Error{std::strerror(errno)};
      }
      data.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      if (chunk < 8 * 1024 * 1024) chunk *= 2;
    }
    return data;
  }

  std::string readLine() override {
    return readLineWith([](char* buf, std::size_t size) -> long {
      for (;;) {
        const ssize_t n = ::read(0, buf, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
      }
    });
  }
};

}  // namespace

const std::string_view kEndOfInputKeys = "Ctrl-D";

void holdStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since the lower ones are open by now.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd && null >= 0) ::close(null);
  }
}

std::unique_ptr<Console> makeProcessConsole() {
  return std::make_unique<ProcessConsole>();
}

}  // namespace qil
