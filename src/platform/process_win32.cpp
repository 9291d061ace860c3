#include "platform/process.h"

#include "platform/handle_win32.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/cmdline_quote.h"
#include "platform/wide.h"

namespace qil::process {
namespace {

using win32::Handle;
using win32::own;

std::wstring widen(std::string_view s) {
  return wide::fromUtf8(s).value_or(std::wstring());
}

Error failure(std::string_view what, const std::string& program, DWORD code) {
  std::string m(what);
  m += ' ';
  m += program;
  m += ": ";
  m += wide::systemMessage(code);
  return Error{m};
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(text[i]) != lower(suffix[i])) return false;
  }
  return true;
}

// "C:\..." or "C:/...", or a UNC path. A drive-relative "C:foo" or a plain relative folder would
// depend on the current folder.
bool isAbsoluteFolder(std::string_view dir) {
  if (dir.size() >= 3 && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) &&
      dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) {
    return true;
  }
  return dir.size() >= 3 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');
}

// The entries of a Windows list such as PATH: separated by ";", with double quotes around a part
// that holds a ";" themselves dropped.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      items.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  items.push_back(std::move(cur));
  return items;
}

bool isFile(const std::string& path) {
  DWORD attr = ::GetFileAttributesW(widen(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An inheritable handle on the null device, for standard streams.
Handle openNull() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return own(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose end for the child is inheritable and whose end for this process is not.
// `size` is a hint for its buffer (0 for the system's default).
bool makePipe(Handle& childEnd, Handle& ownEnd, bool childReads, DWORD size = 0) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, size)) return false;
  Handle readEnd(r), writeEnd(w);
  HANDLE mine = childReads ? w : r;
  if (!::SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0)) return false;
  childEnd = childReads ? std::move(readEnd) : std::move(writeEnd);
  ownEnd = childReads ? std::move(writeEnd) : std::move(readEnd);
  return true;
}

// The list of handles a child may inherit. Without it every inheritable handle of this process
// (such as the write end of a pipe this process's own output goes to) would live on in the child
// and keep that pipe open as long as the child runs.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    ok_ = ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// Starts the program with the given standard handles (all inheritable). Batch files are refused:
// CreateProcess would run them through the command interpreter, which reads the arguments as
// a command line of its own.
Result<Handle> start(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                     HANDLE out, HANDLE err, DWORD flags) {
  if (endsWithIgnoringCase(program, ".bat") || endsWithIgnoringCase(program, ".cmd")) {
    return failure("cannot start", program, ERROR_BAD_EXE_FORMAT);
  }
  std::wstring app = widen(program);
  std::wstring line = widen(windowsCommandLine(program, args));
  if (app.empty() || line.empty()) {
    return failure("cannot start", program, ERROR_NO_UNICODE_TRANSLATION);
  }

  InheritList inherit({in, out, err});
  if (!inherit.ok()) return failure("cannot start", program, ::GetLastError());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = inherit.get();

  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                             flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &si.StartupInfo, &pi);
  if (!ok && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // The job this process runs in does not allow breaking away; start it inside the job then.
    ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                          (flags & ~CREATE_BREAKAWAY_FROM_JOB) | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &si.StartupInfo, &pi);
  }
  if (!ok) return failure("cannot start", program, ::GetLastError());
  ::CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

// Exit codes are 32-bit and may read as negative (an NTSTATUS such as 0xC0000005). Nothing when
// the wait failed or the program is still running after `wait` milliseconds.
std::optional<int> waitFor(HANDLE process, DWORD wait = INFINITE) {
  if (::WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name, const Environment& env) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> extensions;
  for (auto& ext : splitList(env.get("PATHEXT"))) {
    if (!ext.empty()) extensions.push_back(std::move(ext));
  }
  if (extensions.empty()) extensions = {".COM", ".EXE", ".BAT", ".CMD"};

  for (const auto& dir : splitList(env.get("PATH"))) {
    if (!isAbsoluteFolder(dir)) continue;
    std::string base = dir;
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    base += name;
    // A name that already carries one of the extensions is tried as it is first.
    for (const auto& ext : extensions) {
      if (endsWithIgnoringCase(name, ext) && isFile(base)) return base;
    }
    for (const auto& ext : extensions) {
      if (isFile(base + ext)) return base + ext;
    }
  }
  return std::nullopt;
}

Result<int> runWithInput(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Handle childIn, feed;
  // A buffer that holds the whole (short) input, so feeding it cannot block on a program that
  // never reads; only the wait below then needs the limit.
  const DWORD buffer = static_cast<DWORD>(std::min<std::size_t>(input.size() + 1, 1u << 20));
  if (!makePipe(childIn, feed, true, buffer))
    return failure("cannot start", program, ::GetLastError());
  Handle null = openNull();
  if (!null) return failure("cannot start", program, ::GetLastError());
  auto process = start(program, args, childIn.get(), null.get(), null.get(), CREATE_NO_WINDOW);
  if (!process) return process.error();
  childIn.reset();
  null.reset();

  DWORD writeError = 0;
  while (!input.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(feed.get(), input.data(), chunk, &written, nullptr)) {
      writeError = ::GetLastError();  // ERROR_NO_DATA or ERROR_BROKEN_PIPE: it stopped reading
      break;
    }
    input.remove_prefix(written);
  }
  feed.reset();  // the end of input
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 0x7fffffff));
  auto status = waitFor(process->get(), wait);
  if (writeError != 0) return failure("cannot write to", program, writeError);
  if (!status) return failure("cannot wait for", program, WAIT_TIMEOUT);
  return *status;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  Handle null = openNull();
  if (!null) return failure("cannot start", program, ::GetLastError());
  // Its own process group and no console, so neither the console's Ctrl+C nor its closing reaches
  // it; out of this process's job where allowed, so it outlives a job closed with this process.
  auto process = start(program, args, null.get(), null.get(), null.get(),
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
  if (!process) return process.error();
  return std::nullopt;
}

Result<Collected> runAndCollect(const std::string& program, const std::vector<std::string>& args) {
  Handle childOut, drain;
  if (!makePipe(childOut, drain, false)) return failure("cannot start", program, ::GetLastError());
  Handle null = openNull();
  if (!null) return failure("cannot start", program, ::GetLastError());
  // One pipe for both streams keeps their writes in the order they were made.
  auto process = start(program, args, null.get(), childOut.get(), childOut.get(), CREATE_NO_WINDOW);
  if (!process) return process.error();
  childOut.reset();
  null.reset();

  Collected result;
  DWORD readError = 0;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(drain.get(), buf, sizeof buf, &n, nullptr)) {
      DWORD e = ::GetLastError();
      if (e != ERROR_BROKEN_PIPE) readError = e;
      break;
    }
    if (n == 0) break;
    result.output.append(buf, n);
  }
  drain.reset();
  auto status = waitFor(process->get());
  if (readError != 0) return failure("cannot read from", program, readError);
  if (!status) return failure("cannot wait for", program, ::GetLastError());
  result.status = *status;
  return result;
}

}  // namespace qil::process
