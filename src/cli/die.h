#pragma once

#include <string_view>

#include "text/format.h"

namespace qil {

// Ends the run: "qil: ", the message and a line feed on standard error, exit status 1, at once.
[[noreturn]] void dieMessage(std::string_view message);

template <class... A>
[[noreturn]] void die(std::string_view fmt, const A&... args) {
  dieMessage(format(fmt, args...));
}

// What dieMessage hands the message to. The default writes the line and ends the process without
// running static destructors (a background task may still be inside a library). Tests and fuzz
// harnesses install one that throws FatalExit instead. A handler must not return.
using FatalHandler = void (*)(std::string_view message);
void setFatalHandler(FatalHandler handler);

// Thrown by throwingFatalHandler; carries the message without the "qil: " prefix.
struct FatalExit {
  std::string message;
};
[[noreturn]] void throwingFatalHandler(std::string_view message);

// From now on an allocation that fails and is not handled where it happened, on any thread, ends
// the run with "qil: out of memory" and exit status 1 rather than an abort. Call once at start.
void endOnOutOfMemory();

// Flushes the C and C++ standard streams and ends the process with `code` without running static
// destructors or atexit handlers.
[[noreturn]] void endProcess(int code);

}  // namespace qil
