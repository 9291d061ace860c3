#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/environment.h"

namespace qil {

// The longest the clipboard step waits for its program.
inline constexpr std::chrono::seconds kClipboardWait{5};

// The desktop hooks. None of them can fail the run.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // True when standard input is not a character device (a pipe, a file, a socket).
  virtual bool stdinIsPipe() = 0;
  // True only when a clipboard program took the text and exited with status 0 within
  // kClipboardWait; one still running then is left to run.
  virtual bool copyToClipboard(std::string_view text) = 0;
  // Starts the default browser on an http:// or https:// URL and does not wait; anything else is
  // silently not opened.
  virtual void openBrowser(std::string_view url) = 0;
};

std::unique_ptr<Desktop> makeDesktop(const Environment& env);

}  // namespace qil
