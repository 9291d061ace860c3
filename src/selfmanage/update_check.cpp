/*
 * Runs the once-a-day release check on a detached thread and decides, at the end of a run, whether
 * to print a new-version notice. startUpdateCheck gives runCheck a CompletionSignal that it shares
 * with finishUpdateCheck. runCheck fetches the release, asks the signal for leave to save through
 * beginSave, writes the file through recordRelease and then updates the in-memory SharedConfig.
 * finishUpdateCheck waits on the signal, abandons the task when no save has begun, and reads
 * SharedConfig for the notice. Versions are compared part by part through newer and versionPart.
 */
#include "selfmanage/update_check.h"

#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/version.h"
#include "service/client.h"
#include "text/format.h"

namespace qil {
namespace {

// Any non-empty value turns checks off, even "0" or "false"; a variable set to the empty string
// counts as unset.
bool checksOff(const Environment& env) {
  return !env.get("QIL_NO_UPDATE_CHECK").empty();
}

// now - lastCheck >= interval, without overflow for any recorded value. A lastCheck in the
// future (the clock was put back) is never due.
bool checkDue(int64_t now, int64_t lastCheck) {
  if (lastCheck > now) return false;
  // Subtracting as unsigned keeps the difference exact once lastCheck <= now. With now 1700000000
  // and lastCheck INT64_MIN, the signed difference would overflow; the unsigned one is 1700000000
  // + 2^63, far past the interval, so a check is due.
  uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(lastCheck);
  return elapsed >= static_cast<uint64_t>(kCheckInterval);
}

// Completes the signal however the task leaves.
struct CompleteOnExit {
  std::shared_ptr<CompletionSignal> signal;
  ~CompleteOnExit() { signal->complete(); }
};

void runCheck(Transport& http, const Environment& env, const Clock& clock, SharedConfig& shared,
              std::string baseUrl, std::shared_ptr<CompletionSignal> signal) {
  // Built before anything can return or throw, so every early return and every exception still
  // completes the signal and wakes finishUpdateCheck.
  CompleteOnExit completer{std::move(signal)};
  try {
    // A transport error, a non-200 status, a cut-short body, an unreadable record or an empty
    // version ends the task here, before beginSave, so neither the file nor SharedConfig changes.
    auto release = fetchRelease(http, baseUrl, kCheckTimeout);
    if (!release || release->Version.empty()) return;
    // Not once the run has stopped waiting: the process end could cut the save off.
    if (!completer.signal->beginSave()) return;
    int64_t now = clock.nowUnix();
    // Computed against the in-memory Latest, while recordRelease makes its own choice against the
    // file's Latest, so the two can differ when the offered version is refused.
    std::string recorded = versionToRecord(release->Version, shared.snapshot().Latest);
    (void)recordRelease(env, now, release->Version);
    shared.setCheck(now, std::move(recorded));
  } catch (...) {
    // Background work fails silently.
  }
}

}  // namespace

std::string versionToRecord(const std::string& offered, const std::string& previous) {
  // Example: an offered "1.4.0" that terminalSafe leaves unchanged is kept; any offered value that
  // terminalSafe alters is dropped in favour of previous.
  return terminalSafe(offered) == offered ? offered : previous;
}

Status recordRelease(const Environment& env, int64_t now, const std::string& offered) {
  return updateConfig(env, [&](const Config& onDisk) {
    // Starts from a default Config and copies the key and server from the file, not from the
    // caller's snapshot, so a login another run saved meanwhile survives.
    Config next;
    next.APIKey = onDisk.APIKey;
    next.Server = onDisk.Server;
    next.LastCheck = now;
    next.Latest = versionToRecord(offered, onDisk.Latest);
    return next;
  });
}

std::shared_ptr<CompletionSignal> startUpdateCheck(Deps& deps, SharedConfig& shared) {
  auto signal = std::make_shared<CompletionSignal>();
  // Both early exits hand back a signal that is already complete, so the wait in finishUpdateCheck
  // returns at once.
  if (checksOff(deps.env)) {
    signal->complete();
    return signal;
  }
  Config current = shared.snapshot();
  // Due-ness uses the LastCheck loaded into SharedConfig, not a fresh read of the file.
  if (!checkDue(deps.clock.nowUnix(), current.LastCheck)) {
    signal->complete();
    return signal;
  }
  try {
    // std::thread stores its own copy of the shared_ptr, so the signal outlives both this call and
    // the waiter. server(...) is evaluated here, on the calling thread.
    std::thread(runCheck, std::ref(deps.http), std::cref(deps.env), std::cref(deps.clock),
                std::ref(shared), server(deps.env, current), signal)
        .detach();
  } catch (const std::system_error&) {
    signal->complete();  // no thread, no check; the next run tries again
  }
  return signal;
}

void finishUpdateCheck(Deps& deps, const std::shared_ptr<CompletionSignal>& signal,
                       SharedConfig& shared) {
  // A null signal goes straight to the notice. Otherwise the run waits up to kFinishWait. If that
  // runs out and abandon succeeds (no save begun), the run leaves at once; if a save is under way,
  // it waits up to kSaveGrace more, 2.5 s at most in all.
  if (signal && !signal->waitFor(kFinishWait) && !signal->abandon()) signal->waitFor(kSaveGrace);
  // Uses whatever SharedConfig holds now: the fetched version when runCheck has set it, otherwise
  // the value loaded at start.
  notifyUpdate(deps, shared.snapshot());
}

void notifyUpdate(Deps& deps, const Config& config) {
  if (config.Latest.empty()) return;
  if (!newer(config.Latest, kVersion)) return;
  if (checksOff(deps.env)) return;
  deps.console.err(format("\n  A new version of qil is available: %s -> %s\n  Run:  qil update\n\n",
                          kVersion, terminalSafe(config.Latest)));
}

int64_t versionPart(std::string_view part) {
  bool negative = false;
  // Only one leading sign is taken: "--5" leaves "-5", whose '-' then fails the digit test, giving
  // 0.
  if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  // Only ASCII 0-9 count, so a space, a suffix such as "-beta", or the bytes of a non-ASCII digit
  // make the whole part 0.
  for (char c : part)
    if (c < '0' || c > '9') return 0;
  // Accumulate toward the limit of the sign so the most negative value reads exactly.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : part) {
    int d = c - '0';
    if (negative) {
      // Example: for "-9223372036854775808", at the last digit v is -922337203685477580 and
      // (kMin+8)/10 is the same, so v becomes exactly kMin. For "...809", (kMin+9)/10 truncates to
      // -922337203685477579, v is below it, and kMin is returned.
      if (v < (kMin + d) / 10) return kMin;
      v = v * 10 - d;
    } else {
      // Example: for "9223372036854775808", (kMax-8)/10 is 922337203685477579, v is
      // 922337203685477580, so the result clamps to kMax.
      if (v > (kMax - d) / 10) return kMax;
      v = v * 10 + d;
    }
  }
  return v;
}

bool newer(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
      std::size_t dot = s.find('.');
      // Empty parts are kept: "1..3" gives "1", "", "3", and "" gives one empty part; versionPart
      // reads each empty part as 0.
      parts.push_back(s.substr(0, dot));
      if (dot == std::string_view::npos) break;
      s.remove_prefix(dot + 1);
    }
    return parts;
  };
  auto pa = split(a), pb = split(b);
  // The shorter list is padded with 0, so "1.2" equals "1.2.0" and neither is newer. The first
  // unequal part decides: "1.10.0" against "1.9.9" stops at 10 > 9.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
    int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace qil
