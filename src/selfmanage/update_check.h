#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/deps.h"
#include "config/config.h"
#include "config/shared_config.h"

namespace qil {

// A one-shot event: completed once, waited on with a deadline. Held through a shared_ptr so the
// background task may outlive the wait.
//
// It also settles who wins when the wait gives up: the task announces its save with beginSave,
// the waiter gives up with abandon, and whichever comes first decides. So a process never ends
// in the middle of a save it could have waited for, and a save that would start after the waiter
// left is not started at all.
class CompletionSignal {
 public:
  // Later calls do nothing.
  void complete() {
    {
      std::lock_guard<std::mutex> g(m_);
      done_ = true;
    }
    cv_.notify_all();
  }
  // True when the signal completed before the deadline; returns at once when it already has.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [this] { return done_; });
  }
  bool isComplete() const {
    std::lock_guard<std::mutex> g(m_);
    return done_;
  }
  // The task: true when it may start its save (nobody has given up on it).
  bool beginSave() {
    std::lock_guard<std::mutex> g(m_);
    if (abandoned_) return false;
    saving_ = true;
    return true;
  }
  // The waiter: true when the task is given up (no save has begun and none will); false when a
  // save is under way or the task has completed.
  bool abandon() {
    std::lock_guard<std::mutex> g(m_);
    if (saving_ || done_) return false;
    abandoned_ = true;
    return true;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool saving_ = false;
  bool abandoned_ = false;
};

inline constexpr int64_t kCheckInterval = 86400;  // seconds between two successful checks
inline constexpr std::chrono::milliseconds kCheckTimeout{3000};
inline constexpr std::chrono::milliseconds kFinishWait{1500};
// How much longer the end of a run waits for a save that had begun when kFinishWait ran out. A
// save is local and short; the bound only guards against a lock holder that never lets go.
inline constexpr std::chrono::milliseconds kSaveGrace{1000};

// What a check records as the latest version: the offered one, or `previous` when the offered
// one holds characters a terminal would act on (it would be shown by every later notice).
std::string versionToRecord(const std::string& offered, const std::string& previous);

// Records a fetched release in the configuration file: the time of the check and the offered
// version as versionToRecord keeps it against the file's. The file is re-read under the
// configuration lock, so a key that a command or another process saved or removed meanwhile is
// not undone; only those two fields change.
Status recordRelease(const Environment& env, int64_t now, const std::string& offered);

// Starts the background check when one is due and returns its signal (already complete when no
// check was started). The task keeps references to deps.http, deps.env, deps.clock and `shared`,
// which must live until the process ends or the signal completes.
std::shared_ptr<CompletionSignal> startUpdateCheck(Deps& deps, SharedConfig& shared);

// The end of a normal run: waits at most 1.5 s for the check (longer only to let a save that has
// begun finish, see kSaveGrace), then prints the notice when due.
void finishUpdateCheck(Deps& deps, const std::shared_ptr<CompletionSignal>& signal,
                       SharedConfig& shared);

// Writes the new-version notice to standard error when `config.Latest` is newer than the running
// version and QIL_NO_UPDATE_CHECK is empty.
void notifyUpdate(Deps& deps, const Config& config);

// True when version a is later than b: "."-separated parts compared as signed 64-bit numbers,
// a missing or unreadable part counting as 0.
bool newer(std::string_view a, std::string_view b);

// One part of a version: optional sign and decimal digits only, clamped to the int64 range;
// anything else is 0.
int64_t versionPart(std::string_view part);

}  // namespace qil
