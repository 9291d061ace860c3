#include <cstdint>
#include <string>
#include <vector>

#include "cli/deps.h"
#include "cli/die.h"
#include "cli/entry.h"
#include "config/config.h"
#include "config/shared_config.h"
#include "desktop/desktop.h"
#include "platform/args.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "selfmanage/self_update.h"
#include "service/transport.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace {

// From the build's release key (a CMake option); without one an update trusts the digest alone.
#ifdef QIL_RELEASE_KEY
constexpr std::uint8_t kReleaseKey[] = {QIL_RELEASE_KEY};
static_assert(sizeof kReleaseKey == 65);
#endif

}  // namespace

int main(int argc, char** argv) {
  qil::holdStandardStreams();
  qil::endOnOutOfMemory();
#ifndef _WIN32
  // A reader that goes away must end the output quietly, not kill the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  qil::removeOldExecutable();
  qil::initHttp();

  auto env = qil::makeProcessEnvironment();
  auto console = qil::makeProcessConsole();
  auto clock = qil::makeSystemClock();
  auto http = qil::makeTransport(*env);
  auto desktop = qil::makeDesktop(*env);
  qil::Deps deps{*console, *env, *clock, *http, *desktop};
#ifdef QIL_RELEASE_KEY
  deps.releaseKey = kReleaseKey;
#endif

  qil::SharedConfig shared(qil::loadConfig(*env));
  std::vector<std::string> args = qil::commandLineArguments(argc, argv);
  qil::runEntry(deps, shared, args);
  // The background check may still be inside a library: end without tearing anything down.
  qil::endProcess(0);
}
