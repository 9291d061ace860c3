#include "selfmanage/install.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/die.h"
#include "platform/files.h"
#include "platform/result.h"

namespace qil {
namespace {

Error errnoError(std::string_view op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + std::strerror(err)};
}

// Writes the bytes to a temporary file beside `target` (mode 0755) and renames it over the
// target: a copy of the target that is running keeps its own file, and no reader ever sees a
// partly written program.
Status replaceExecutable(const std::string& target, std::string_view bytes) {
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return errnoError("create", tmp, errno);
  auto fail = [&](std::string_view op, int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return errnoError(op, tmp, err);
  };
  if (::fchmod(fd, 0755) != 0) return fail("chmod", errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"rename " + tmp + " " + target + ": " + std::strerror(err)};
  }
  return std::nullopt;
}

}  // namespace

void cmdInstall(Deps& deps) {
  auto self = files::executablePath();
  if (!self) die("cannot find myself: %v", self.error());

  std::string home = deps.env.get("HOME");
  if (home.empty()) die("cannot find your home folder");
  std::string folder = files::join(files::join(home, ".local"), "bin");
  if (auto e = files::createDirectories(folder, 0755)) die("cannot create %s: %v", folder, *e);
  std::string target = files::join(folder, "qil");

  if (*self != target) {
    auto bytes = files::readFile(*self);
    if (!bytes) die("cannot read myself: %v", bytes.error());
    if (auto e = replaceExecutable(target, *bytes)) die("cannot copy to %s: %v", target, *e);
  }

  deps.console.out(format("Installed to %s\nOpen a NEW terminal and type: qil help\n", target));
  if (!pathListsFolder(deps.env.get("PATH"), folder))
    deps.console.err(
        format("Add %s to PATH in your shell profile to run qil from anywhere.\n", folder));
}

}  // namespace qil
