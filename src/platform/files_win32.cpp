#include "platform/files.h"

#include "platform/handle_win32.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/wide.h"

namespace qil::files {
namespace {

using win32::Handle;
using win32::own;

// The system's reason alone: the caller's message names the path it asked about, so the error
// does not repeat it.
Error systemError(DWORD code) {
  return Error{wide::systemMessage(code)};
}

// The UTF-16 form of a path, or the error for one that cannot name a file.
struct WidePath {
  std::wstring path;
  std::optional<Error> error;
};
WidePath widen(const std::string& path) {
  auto w = wide::fromUtf8(path);
  if (!w || w->empty()) return {{}, systemError(ERROR_INVALID_NAME)};
  return {std::move(*w), std::nullopt};
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the root a path starts with: "C:\" 3, "C:" 2, "\\host\share\" through its
// separator, "\" 1, none 0.
std::size_t rootLength(std::string_view p) {
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
    return p.size() >= 3 && isSeparator(p[2]) ? 3 : 2;
  }
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
    // \\host\share\ ; a missing share still counts as the root.
    std::size_t host = p.find_first_of("\\/", 2);
    if (host == std::string_view::npos) return p.size();
    std::size_t share = p.find_first_of("\\/", host + 1);
    return share == std::string_view::npos ? p.size() : share + 1;
  }
  return !p.empty() && isSeparator(p[0]) ? 1 : 0;
}

// 0 when every byte was written, else the error code.
DWORD writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return ::GetLastError();
    bytes.remove_prefix(n);
  }
  return 0;
}

// A rename over a file that a virus scanner or an indexer holds open for a moment fails with a
// sharing error; it is tried again for up to about a second.
bool moveReplacing(const std::wstring& from, const std::wstring& to, DWORD extraFlags) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | extraFlags))
      return true;
    DWORD e = ::GetLastError();
    if (attempt >= 20 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) {
      ::SetLastError(e);
      return false;
    }
    ::Sleep(50);
  }
}

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

namespace {

// The rest of an open file. A file larger than memory allows fails rather than ending the
// process.
Result<std::string> readOpenFile(HANDLE h) {
  std::string data;
  try {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h, &size) && size.QuadPart > 0)
      data.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        DWORD e = ::GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
        return systemError(e);
      }
      if (n == 0) break;
      data.append(buf, n);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(data);
    return systemError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return data;
}

Result<Handle> openForReading(const std::string& path) {
  auto w = widen(path);
  if (w.error) return *w.error;
  DWORD attr = ::GetFileAttributesW(w.path.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Error{"Is a folder"};
  Handle h = own(::CreateFileW(w.path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return systemError(::GetLastError());
  return h;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  auto h = openForReading(path);
  if (!h) return h.error();
  return readOpenFile(h->get());
}

Result<std::string> readRegularFile(const std::string& path) {
  auto h = openForReading(path);
  if (!h) return h.error();
  if (::GetFileType(h->get()) != FILE_TYPE_DISK) return Error{"not a regular file"};
  return readOpenFile(h->get());
}

// Windows has no permission bits: files and folders take the access rules of the folder they are
// made in (for the per-user folders, their owner alone), so `mode` is not used.
Status writeFile(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  auto w = widen(path);
  if (w.error) return w.error;
  Handle h = own(::CreateFileW(w.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return systemError(::GetLastError());
  if (DWORD e = writeAll(h.get(), bytes)) return systemError(e);
  HANDLE raw = h.release();
  if (!::CloseHandle(raw)) return systemError(::GetLastError());
  return std::nullopt;
}

Status createNewFile(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  auto w = widen(path);
  if (w.error) return w.error;
  // CREATE_NEW refuses any name already there, a link included.
  Handle h = own(::CreateFileW(w.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return systemError(::GetLastError());
  if (DWORD e = writeAll(h.get(), bytes)) return systemError(e);
  if (!::FlushFileBuffers(h.get())) return systemError(::GetLastError());
  HANDLE raw = h.release();
  if (!::CloseHandle(raw)) return systemError(::GetLastError());
  return std::nullopt;
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned /*mode*/,
                   ModeRule /*rule*/) {
  auto w = widen(path);
  if (w.error) return w.error;
  // A name of its own in the same folder: the process id and a counter keep two writers apart,
  // CREATE_NEW refuses anything already there.
  std::wstring tmp;
  Handle h;
  for (int attempt = 0; attempt < 100 && !h; ++attempt) {
    std::string suffix = std::string(kTemporaryMark) + std::to_string(::GetCurrentProcessId()) +
                         "-" + std::to_string(g_tempCounter.fetch_add(1)) + "-" +
                         std::to_string(::GetTickCount64() % 1000000);
    tmp = w.path + std::wstring(suffix.begin(), suffix.end());
    h = own(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Reported under the name the caller knows; the temporary one would mean nothing to a user.
  if (!h) return systemError(::GetLastError());
  auto fail = [&](DWORD code) -> Status {
    h.reset();
    ::DeleteFileW(tmp.c_str());
    return systemError(code);
  };
  if (DWORD e = writeAll(h.get(), bytes)) return fail(e);
  if (!::FlushFileBuffers(h.get())) return fail(::GetLastError());
  HANDLE raw = h.release();
  if (!::CloseHandle(raw)) return fail(::GetLastError());
  if (!moveReplacing(tmp, w.path, MOVEFILE_WRITE_THROUGH)) return fail(::GetLastError());
  return std::nullopt;
}

Status saveOutput(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::filesystem::path fsPath(
      std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  // The name itself, not what it points to: a link is never resolved here.
  const auto st = std::filesystem::symlink_status(fsPath, ec);
  // A regular file (or none) is replaced whole through a temporary file beside it, so a failed
  // write leaves the old file (or no file) rather than a short one.
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) {
    return replaceFile(path, bytes, mode);
  }
  // A link, a pipe or a device (NUL, CON) is opened the ordinary way and written in place.
  return writeFile(path, bytes, mode);
}

namespace {

// The failing folder is named unless it is `asked`, which the caller's message names.
Status makeFolders(const std::string& path, const std::string& asked) {
  auto fail = [&](DWORD code) {
    return path == asked ? systemError(code) : Error{path + ": " + wide::systemMessage(code)};
  };
  auto w = widen(path);
  if (w.error) return Status{fail(ERROR_INVALID_NAME)};
  DWORD attr = ::GetFileAttributesW(w.path.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status{};
    return Status{fail(ERROR_ALREADY_EXISTS)};
  }
  if (path.size() <= rootLength(path)) return Status{};  // a drive or share: not ours to make
  std::string parent = parentDir(path);
  if (parent != path && parent != ".") {
    if (auto e = makeFolders(parent, asked)) return e;
  }
  if (!::CreateDirectoryW(w.path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return Status{fail(::GetLastError())};
  return Status{};
}

}  // namespace

// Windows has no permission bits to give the folders.
Status createDirectories(const std::string& path, unsigned /*mode*/, FolderNaming naming) {
  if (path.empty()) return std::nullopt;
  return makeFolders(path, naming == FolderNaming::Always ? std::string() : path);
}

Status removeFile(const std::string& path) {
  auto w = widen(path);
  if (w.error) return w.error;
  if (!::DeleteFileW(w.path.c_str())) return systemError(::GetLastError());
  return std::nullopt;
}

Status renameFile(const std::string& from, const std::string& to) {
  auto wf = wide::fromUtf8(from);
  auto wt = wide::fromUtf8(to);
  DWORD code = ERROR_INVALID_NAME;
  if (wf && wt && !wf->empty() && !wt->empty()) {
    if (moveReplacing(*wf, *wt, 0)) return std::nullopt;
    code = ::GetLastError();
  }
  return systemError(code);
}

bool exists(const std::string& path) {
  auto w = wide::fromUtf8(path);
  return w && !w->empty() && ::GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error{"GetModuleFileName: " + wide::systemMessage(::GetLastError())};
    if (n < buf.size()) {
      buf.resize(n);
      return wide::toUtf8(buf);
    }
    if (buf.size() >= 32768) return Error{"GetModuleFileName: the path is too long"};
    buf.resize(buf.size() * 2);
  }
}

std::string resolveSymlinks(const std::string& path) {
  auto w = wide::fromUtf8(path);
  if (!w || w->empty()) return path;
  // No access asked for: only the name is wanted; backup semantics let a folder open too.
  Handle h =
      own(::CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return path;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return path;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // The answer has the long-path prefix: \\?\C:\... or \\?\UNC\host\share\...
  std::wstring_view r = buf;
  if (r.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + wide::toUtf8(r.substr(8));
  if (r.starts_with(L"\\\\?\\")) return wide::toUtf8(r.substr(4));
  return wide::toUtf8(r);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string r(a);
  // "C:" joined with "x" would mean the drive's current folder, not its root.
  if (!isSeparator(r.back())) r.push_back('\\');
  r.append(b);
  return r;
}

std::string parentDir(std::string_view path) {
  const std::size_t root = rootLength(path);
  while (path.size() > root && path.size() > 1 && isSeparator(path.back()))
    path.remove_suffix(1);
  std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos || sep < root) {
    return root > 0 ? std::string(path.substr(0, root)) : std::string(".");
  }
  std::string_view p = path.substr(0, sep);
  while (p.size() > root && isSeparator(p.back()))
    p.remove_suffix(1);
  return std::string(p);
}

namespace {

// LockFileEx locks belong to the handle, so two threads of one process exclude each other as two
// processes do; the mutex also keeps a thread from waiting on a lock its own process holds.
std::mutex g_lockMutex;

class WindowsFileLock : public FileLock {
 public:
  WindowsFileLock(Handle h, std::unique_lock<std::mutex> guard)
      : h_(std::move(h)), guard_(std::move(guard)) {}
  ~WindowsFileLock() override {
    OVERLAPPED ov{};
    ::UnlockFileEx(h_.get(), 0, 1, 0, &ov);
  }

 private:
  Handle h_;
  std::unique_lock<std::mutex> guard_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::string& path) {
  std::unique_lock<std::mutex> guard(g_lockMutex);
  auto w = widen(path);
  if (w.error) return *w.error;
  Handle h = own(::CreateFileW(w.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!h) return systemError(::GetLastError());
  OVERLAPPED ov{};
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov))
    return systemError(::GetLastError());
  return std::unique_ptr<FileLock>(new WindowsFileLock(std::move(h), std::move(guard)));
}

}  // namespace qil::files
