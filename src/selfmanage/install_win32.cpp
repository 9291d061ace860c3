/*
 * Installs on Windows: locates the running executable, creates the folder under LOCALAPPDATA,
 * copies itself to qil.exe there unless it is already running from that file, and then runs
 * PowerShell with pathScript to add the folder to the user Path. Every failure ends the run
 * through die; a failed Path update includes the command's output and asks the user to add the
 * folder by hand.
 */
#include "selfmanage/install.h"

#include <string>
#include <vector>

#include "cli/die.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "platform/process.h"
#include "platform/result.h"

namespace qil {
namespace {

// Adds the folder to the user-level Path through PowerShell; on failure, the error and whatever
// the command wrote.
struct PathUpdate {
  // Empty when PowerShell ran and exited with status 0.
  Status error;
  std::string output;
};

PathUpdate addToUserPath(const Environment& env, const std::string& folder) {
  auto program = process::findProgram("powershell", env);
  if (!program) return {Error{"powershell was not found"}, ""};
  std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-Command", pathScript(folder)};
  auto ran = process::runAndCollect(*program, args);
  if (!ran) return {ran.error(), ""};
  // A nonzero exit keeps the collected output so the user sees what PowerShell printed.
  if (ran->status != 0) return {Error{format("exit status %d", ran->status)}, ran->output};
  return {std::nullopt, ran->output};
}

}  // namespace

void cmdInstall(Deps& deps) {
  auto self = files::executablePath();
  if (!self) die("cannot find myself: %v", self.error());

  std::string folder = windowsInstallFolder(deps.env.get("LOCALAPPDATA"));
  if (auto e = files::createDirectories(folder, 0755)) die("cannot create %s: %v", folder, *e);
  std::string target = winpath::join({folder, "qil.exe"});

  // When the running file is the target, the copy is skipped, since it would read and rewrite the
  // file in place.
  if (!sameWindowsPath(*self, target)) {
    auto bytes = files::readFile(*self);
    if (!bytes) die("cannot read myself: %v", bytes.error());
    if (auto e = files::writeFile(target, *bytes, 0755)) die("cannot copy to %s: %v", target, *e);
  }

  // Runs even when no copy was made; the script adds the folder only when no entry equals it, so a
  // repeated install leaves Path as it was.
  auto update = addToUserPath(deps.env, folder);
  if (update.error)
    die("could not update PATH: %v %s\nAdd %s to PATH by hand.", *update.error, update.output,
        folder);

  deps.console.out(format("Installed to %s\nOpen a NEW terminal and type: qil help\n", target));
}

}  // namespace qil
