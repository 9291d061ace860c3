#pragma once

// An owning file descriptor, the write loop that survives signals, and the system's reason for a
// failure as error text. Unix-only files include this.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/result.h"

namespace qil::posix {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes until `rest` is empty or a write fails for another reason than a signal: 0, or the errno
// of that failure with `rest` holding what was not written (EAGAIN on a non-blocking one).
inline int writeAll(int fd, std::string_view& rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The system's reason alone ("No such file or directory"), for a caller whose message names the
// path it asked about.
inline Error errnoError(int err) {
  return Error{std::strerror(err)};
}

// "what path: reason", or "path: reason" without `what`, for a path the caller's message does not
// name.
inline Error errnoError(std::string_view what, std::string_view path, int err) {
  std::string m(what);
  if (!m.empty()) m += ' ';
  m += path;
  m += ": ";
  m += std::strerror(err);
  return Error{m};
}

}  // namespace qil::posix
