#include "cli/die.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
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

// Made before it is needed: reporting must not depend on memory being left.
std::unique_ptr<Console> g_outOfMemoryConsole;

[[noreturn]] void onTerminate() {
  bool outOfMemory = false;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (!outOfMemory || !g_outOfMemoryConsole) std::abort();
  try {
    g_outOfMemoryConsole->err("qil: out of memory\n");
  } catch (...) {
  }
  endProcess(1);
}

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

void endOnOutOfMemory() {
  g_outOfMemoryConsole = makeProcessConsole();
  std::set_terminate(&onTerminate);
}

void endProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qil
