#include "cli/die.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#define QIL_WRITE _write
#else
#include <unistd.h>
#define QIL_WRITE ::write
#endif

namespace qil {
namespace {

[[noreturn]] void defaultFatalHandler(std::string_view message) {
  std::string line = "qil: ";
  line.append(message);
  line.push_back('\n');
  std::cout.flush();
  std::fflush(stdout);
  std::string_view rest = line;
  while (!rest.empty()) {
    auto n = QIL_WRITE(2, rest.data(), static_cast<unsigned>(rest.size()));
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  endProcess(1);
}

FatalHandler g_handler = &defaultFatalHandler;

}  // namespace

void setFatalHandler(FatalHandler handler) {
  g_handler = handler ? handler : &defaultFatalHandler;
}

void dieMessage(std::string_view message) {
  g_handler(message);
  std::abort();  // a handler that returns breaks the contract
}

void throwingFatalHandler(std::string_view message) { throw FatalExit{std::string(message)}; }

void endProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qil
