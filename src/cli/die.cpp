#include "cli/die.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/console.h"

namespace qil {
namespace {

[[noreturn]] void defaultFatalHandler(std::string_view message) {
  std::string line = "qil: ";
  line.append(message);
  line.push_back('\n');
  std::cout.flush();
  std::fflush(stdout);
  // The process console writes the bytes as they are (the C runtime's stream 2 would turn the
  // line feed into CR LF on Windows).
  makeProcessConsole()->err(line);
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

void throwingFatalHandler(std::string_view message) {
  throw FatalExit{std::string(message)};
}

void endProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qil
