#include "platform/args.h"

#include "platform/handle_win32.h"
// Needs the definitions above.
#include <shellapi.h>

#include <memory>

#include "platform/wide.h"

namespace qil {
namespace {

struct LocalFreer {
  void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreer> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!words) {
    // Only when memory runs out; the C runtime's words in the code page are the best left.
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(wide::narrow(words.get()[i]));
  return args;
}

}  // namespace qil
