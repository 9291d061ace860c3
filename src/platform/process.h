#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/result.h"

// Starting other programs. Every program gets the null device or a pipe of its own on its three
// standard streams and no other descriptor or handle of the caller's. Arguments are always separate
// words handed to the program itself; no shell or command interpreter ever reads them. Started
// programs inherit the caller's environment and working folder; `env` below only decides where a
// program is looked up.
namespace qil::process {

// The full path of the program `name` (a bare file name without any folder part), taken from the
// first folder listed in env's PATH that holds it as an executable file; on Windows each
// extension that PATHEXT lists is tried in each folder. Only absolute folders are searched: an
// empty entry or a relative one, which would mean the current folder, is skipped. Nothing when it
// is not found.
std::optional<std::string> findProgram(std::string_view name, const Environment& env);

// Runs `program` (a full path) with `args`, feeds it `input` unchanged and then the end of input,
// sends its standard output and error to the null device and waits for it to end. Returns its
// exit status (on Unix 128 + the signal number when a signal ended it), or an error when it could
// not be started or did not take the whole input (an error still waits for it). A program that
// ends without reading its input never raises SIGPIPE in the caller. A program that has not taken
// its input and ended within `limit` is an error too; it is left running, not waited for.
Result<int> runWithInput(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input,
                         std::chrono::milliseconds limit = std::chrono::hours(24));

// Starts `program` with `args` in a session of its own (on Windows: detached from the console)
// with all three standard streams on the null device, and returns as soon as it has been started.
// It is never waited for and never left behind as a child of the caller, so it outlives the
// caller and leaves no zombie. An error when it could not be started.
Status startDetached(const std::string& program, const std::vector<std::string>& args);

struct Collected {
  int status = -1;     // as runWithInput reports it
  std::string output;  // standard output and error together, in the order they were written
};

// Runs `program` with `args`, standard input on the null device, and waits for it to end while
// collecting what it writes. An error when it could not be started or its output not be read.
Result<Collected> runAndCollect(const std::string& program, const std::vector<std::string>& args);

}  // namespace qil::process
