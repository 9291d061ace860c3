#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/fd_posix.h"
#include "platform/large_pages.h"

namespace qil::files {
using posix::errnoError;

namespace {

// The rest of an open file. A file larger than memory allows (a device that never ends, a huge
// sparse file) fails with ENOMEM rather than ending the process.
Result<std::string> readOpenFile(int fd) {
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return errnoError(EISDIR);
  }
  // Read straight into the result, sized from the file: one copy of the bytes, no bounce
  // buffer. A file that turns out longer (or has no size, like a pipe) grows it as it goes.
  std::size_t have = 0;
  try {
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (sized) {
      data.reserve(static_cast<std::size_t>(st.st_size) + kReadFileSlack);
      adviseLargePages(data.data(), data.capacity());
      data.resize(static_cast<std::size_t>(st.st_size));
    }
    for (;;) {
      if (have == data.size()) {
        // The end of a sized file is found in the slack, without growing.
        data.resize(sized && data.capacity() > have ? data.capacity()
                                                    : std::max(data.capacity(), have + 65536));
      }
      ssize_t n = ::read(fd, data.data() + have, data.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return errnoError(err);
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(data);
    ::close(fd);
    return errnoError(ENOMEM);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError(errno);
  return readOpenFile(fd);
}

Result<std::string> readRegularFile(const std::string& path) {
  // Non-blocking, so a FIFO without a writer cannot stall the open; it is refused just below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errnoError(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
  }
  return readOpenFile(fd);
}

Status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errnoError(errno);
  if (int err = posix::writeAll(fd, bytes)) {
    ::close(fd);
    return errnoError(err);
  }
  if (::close(fd) != 0) return errnoError(errno);
  return std::nullopt;
}

Status createNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return errnoError(errno);
  if (int err = posix::writeAll(fd, bytes)) {
    ::close(fd);
    return errnoError(err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return errnoError(err);
  }
  if (::close(fd) != 0) return errnoError(errno);
  return std::nullopt;
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode, ModeRule rule) {
  // Bits set explicitly after creation; without them the file is created with `mode` less the
  // umask, like any file a program makes.
  std::optional<mode_t> setMode;
  struct stat st {};
  if (rule == ModeRule::Exact) {
    setMode = static_cast<mode_t>(mode);
  } else if (::stat(path.c_str(), &st) == 0) {
    setMode = st.st_mode & 07777;
  }
  std::string tmpl;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    tmpl = path + std::string(kTemporaryMark);
    for (int i = 0; i < 6; ++i)
      tmpl.push_back(kChars[::arc4random_uniform(sizeof kChars - 1)]);
    fd = ::open(tmpl.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                setMode ? S_IRUSR | S_IWUSR : static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  // Reported under the name the caller knows; the temporary one would mean nothing to a user.
  if (fd < 0) return errnoError(errno);
  auto fail = [&](int err) -> Status {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return errnoError(err);
  };
  if (setMode && ::fchmod(fd, *setMode) != 0) return fail(errno);
  if (int err = posix::writeAll(fd, bytes)) return fail(err);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return errnoError(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return errnoError(err);
  }
  return std::nullopt;
}

Status saveOutput(const std::string& path, std::string_view bytes, unsigned mode) {
  // The name itself, not what it points to: a link is never resolved here, so the kernel's own
  // rules for links and FIFOs in shared folders decide where the bytes may go.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    return replaceFile(path, bytes, mode);
  }
  // A link, a pipe or a device (-o /dev/stdout) is opened the ordinary way and written in place.
  return writeFile(path, bytes, mode);
}

namespace {

// The failing folder is named unless it is `asked`, which the caller's message names.
Status makeFolders(const std::string& path, unsigned mode, const std::string& asked) {
  auto fail = [&](int err) { return path == asked ? errnoError(err) : errnoError("", path, err); };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status{};
    return Status{fail(ENOTDIR)};
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto e = makeFolders(parent, mode, asked)) return e;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return Status{fail(errno)};
  return Status{};
}

}  // namespace

Status createDirectories(const std::string& path, unsigned mode, FolderNaming naming) {
  if (path.empty()) return std::nullopt;
  return makeFolders(path, mode, naming == FolderNaming::Always ? std::string() : path);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoError(errno);
  return std::nullopt;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return errnoError(errno);
  }
  return std::nullopt;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> executablePath() {
#if defined(__APPLE__)
  // No /proc: ask the loader, then resolve links as /proc/self/exe would have.
  std::uint32_t size = 0;
  (void)::_NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) != 0) {
    return Error{"cannot ask the system for the program's path"};
  }
  path.resize(std::strlen(path.c_str()));
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errnoError("realpath", path, errno);
  std::string resolved(real);
  std::free(real);
  return resolved;
#else
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return errnoError("readlink", "/proc/self/exe", errno);
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

std::string resolveSymlinks(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s(r);
  std::free(r);
  return s;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string r(a);
  if (r.back() != '/') r.push_back('/');
  r.append(b);
  return r;
}

std::string parentDir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view p = path.substr(0, slash);
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return std::string(p);
}

namespace {

// flock() locks belong to the open file description, so two threads of one process holding
// separate descriptors exclude each other as two processes do. The mutex keeps that true even on
// systems where the lock would be per process.
std::mutex g_lockMutex;

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, std::unique_lock<std::mutex> guard) : fd_(fd), guard_(std::move(guard)) {}
  ~PosixFileLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
  std::unique_lock<std::mutex> guard_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::string& path) {
  std::unique_lock<std::mutex> guard(g_lockMutex);
  // A link planted in its place is refused, not followed to make a file where it points.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError(errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return errnoError(err);
  }
  return std::unique_ptr<FileLock>(new PosixFileLock(fd, std::move(guard)));
}

}  // namespace qil::files
