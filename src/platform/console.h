#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qil {

// The standard streams. Results go to out, everything else to err.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view bytes) = 0;
  virtual void err(std::string_view bytes) = 0;
  // Reads standard input to its end, but at most `limit` bytes; nothing beyond is read.
  virtual Result<std::string> readInput(std::size_t limit) = 0;
  // Reads up to and including the first line feed through a fresh 4096-byte read-ahead buffer;
  // bytes it took in beyond the line feed are dropped. Input end or a read error ends the line.
  virtual std::string readLine() = 0;
  // Writes the prompt to standard error and reads a line as readLine does, for a secret: when
  // standard input is a terminal, echo is off before the prompt shows and until the line is in,
  // and a line feed goes to standard error afterwards in place of the one not echoed.
  virtual std::string readSecretLine(std::string_view prompt) {
    err(prompt);
    return readLine();
  }
  // Whether standard error is a terminal, so a progress line may be drawn on it (a carriage
  // return, the text, and "\x1b[K" to erase the rest of the row).
  virtual bool errIsTerminal() { return false; }
  // The width of standard error's terminal in columns; 0 when it is none or does not say.
  virtual std::size_t errColumns() { return 0; }
  // Whether standard input is a terminal (someone types what is read).
  virtual bool inIsTerminal() { return false; }
};

// How a user ends typed input on this system's terminals ("Ctrl-D").
extern const std::string_view kEndOfInputKeys;

// One line through a fresh 4096-byte buffer, as Console::readLine describes; `read(buf, size)`
// returns the bytes read, 0 at the end of input, or a negative number on a failure.
template <class Read>
std::string readLineWith(Read read) {
  std::string line;
  char buf[4096];
  for (;;) {
    const long n = read(buf, sizeof buf);
    if (n <= 0) return line;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    if (const std::size_t nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl + 1));
      return line;
    }
    line.append(got);
  }
}

// Gives every standard stream the process was started without an empty stand-in (the null
// device), so no file or socket opened later takes its place and is mistaken for it. Call first
// in main, before any thread starts or any file opens.
void holdStandardStreams();

// The process's own descriptors 0, 1 and 2, unbuffered.
std::unique_ptr<Console> makeProcessConsole();

// In-memory streams for tests; standard error counts as a terminal only when a test says so.
class StringConsole : public Console {
 public:
  explicit StringConsole(std::string input = {}) : input_(std::move(input)) {}
  void setErrIsTerminal(bool terminal) { errTerminal_ = terminal; }
  void setErrColumns(std::size_t columns) { errColumns_ = columns; }
  void setInIsTerminal(bool terminal) { inTerminal_ = terminal; }
  bool errIsTerminal() override { return errTerminal_; }
  std::size_t errColumns() override { return errColumns_; }
  bool inIsTerminal() override { return inTerminal_; }
  void out(std::string_view bytes) override { out_.append(bytes); }
  void err(std::string_view bytes) override { err_.append(bytes); }
  Result<std::string> readInput(std::size_t limit) override {
    std::string r = input_.substr(pos_, limit);
    pos_ += r.size();
    return r;
  }
  std::string readLine() override {
    std::size_t nl = input_.find('\n', pos_);
    std::size_t end = nl == std::string::npos ? input_.size() : nl + 1;
    std::string r = input_.substr(pos_, end - pos_);
    // The real reader drops what its buffer took beyond the line feed.
    pos_ = std::min(input_.size(), pos_ + std::max<std::size_t>(4096, end - pos_));
    return r;
  }
  const std::string& outText() const { return out_; }
  const std::string& errText() const { return err_; }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::string out_, err_;
  bool errTerminal_ = false;
  bool inTerminal_ = false;
  std::size_t errColumns_ = 0;
};

}  // namespace qil
