#pragma once

#include <memory>
#include <string_view>

#include "cli/deps.h"
#include "config/shared_config.h"

namespace qil {

// A one-shot event: completed once, waited on with a deadline.
class CompletionSignal;

// Starts the background check when one is due and returns its signal (already complete when no
// check was started).
std::shared_ptr<CompletionSignal> startUpdateCheck(Deps& deps, SharedConfig& shared);

// The end of a normal run: waits at most 1.5 s for the check, then prints the notice when due.
void finishUpdateCheck(Deps& deps, const std::shared_ptr<CompletionSignal>& signal,
                       SharedConfig& shared);

// True when version a is later than b.
bool newer(std::string_view a, std::string_view b);

}  // namespace qil
