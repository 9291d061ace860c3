#include "selfmanage/self_update.h"

#include "cli/die.h"
#include "cli/progress.h"
#include "envelope/crypto.h"
#include "platform/files.h"
#include "platform/version.h"
#include "selfmanage/release_signature.h"
#include "selfmanage/update_check.h"
#include "service/client.h"
#include "service/http_rules.h"
#include "service/transport.h"
#include "text/format.h"
#include "text/unicode.h"

namespace qil {

void cmdUpdate(Deps& deps, Config config) {
  const std::string base = server(deps.env, config);
  auto release = fetchRelease(deps.http, base, kReleaseTimeout);
  if (!release) die("cannot check for updates: %v", release.error());

  // The result does not matter: an unsaved record only means a later check asks again.
  (void)recordRelease(deps.env, deps.clock.nowUnix(), release->Version);

  if (!newer(release->Version, kVersion)) {
    deps.console.out(format("qil %s is the newest version.\n", kVersion));
    return;
  }

  auto entry = release->Builds.find(std::string(kBuildKey));
  if (entry == release->Builds.end())
    die("there is no build for %s yet; see %s", kBuildKey, terminalSafe(release->Page));
  const BuildEntry& build = entry->second;

  // A record that came over https must not send the program itself over plain http.
  if (urlScheme(base) == "https" && urlScheme(build.URL) == "http") {
    die("download failed: the build's address is plain http while the service is https");
  }

  deps.console.err(
      format("Downloading qil %s for %s...\n", terminalSafe(release->Version), kBuildKey));
  HttpRequest request;
  request.method = "GET";
  request.url = build.URL;
  request.timeout = kDownloadTimeout;
  request.maxBody = kDownloadLimit;
  TransferProgress progress(deps.console, TransferProgress::Direction::Download);
  request.progress = progress.callback();
  auto answer = deps.http.send(request);
  progress.finish();
  if (!answer) die("download failed: %v", answer.error());
  if (answer->status != 200) die("download failed: server answered %d", answer->status);
  if (answer->bodyError) die("download failed: %v", *answer->bodyError);

  // Only the published letter case may differ; anything else (even white space) is a mismatch.
  const auto digest = crypto::sha256Hex(answer->body);
  if (!digest) die("crypto error: %v", digest.error());
  if (*digest != unicode::toLower(build.SHA256))
    die("the download does not match its SHA-256 checksum; nothing was changed");

  // The digest came in the same answer as the link; only the release key vouches for the bytes.
  if (!deps.releaseKey.empty() &&
      !signedByReleaseKey(deps.releaseKey, answer->body, build.Signature))
    die("the download is not signed with the qil release key; nothing was changed");

  auto self = files::executablePath();
  if (!self) die("cannot find myself: %v", self.error());
  swapExecutable(files::resolveSymlinks(*self), answer->body);

  deps.console.out(format("Updated qil %s -> %s\n", kVersion, terminalSafe(release->Version)));
}

void swapExecutable(const std::string& exePath, std::string_view build) {
  const std::string newPath = exePath + ".new";
  const std::string oldPath = exePath + ".old";
  // A file left by an earlier failure is removed, and the new one made afresh: reopening it would
  // keep its mode, and in a folder others can write to, a link planted after the removal must
  // fail the creation rather than take the build elsewhere. It is on disk before the renames.
  (void)files::removeFile(newPath);
  if (auto e = files::createNewFile(newPath, build, 0755))
    die("cannot write %s: %v (try running from a folder you can write to)", newPath, *e);
  (void)files::removeFile(oldPath);
  if (auto e = files::renameFile(exePath, oldPath)) {
    (void)files::removeFile(newPath);
    die("cannot replace %s: %v", exePath, *e);
  }
  if (auto e = files::renameFile(newPath, exePath)) {
    (void)files::renameFile(oldPath, exePath);
    die("cannot replace %s: %v", exePath, *e);
  }
}

void removeOldExecutable() {
  auto self = files::executablePath();
  if (!self) return;
  (void)files::removeFile(*self + ".old");
}

}  // namespace qil
