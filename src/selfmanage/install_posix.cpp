#include "selfmanage/install.h"

#include <string>

#include "cli/die.h"
#include "platform/files.h"

namespace qil {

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
    // Written beside the target and renamed over it, so a running copy keeps its own file; the
    // bits are exactly 0755 whatever the umask or the file it replaces.
    if (auto e = files::replaceFile(target, *bytes, 0755, files::ModeRule::Exact))
      die("cannot copy to %s: %v", target, *e);
  }

  deps.console.out(format("Installed to %s\nOpen a NEW terminal and type: qil help\n", target));
  if (!pathListsFolder(deps.env.get("PATH"), folder))
    deps.console.err(
        format("Add %s to PATH in your shell profile to run qil from anywhere.\n", folder));
}

}  // namespace qil
