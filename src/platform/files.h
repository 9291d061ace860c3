#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qil::files {

// Room past the end of what readFile returns, so a few bytes (a cipher's tag) can be added
// without moving the content.
inline constexpr std::size_t kReadFileSlack = 64;

// The whole file. One larger than memory allows is an error, not the end of the process.
Result<std::string> readFile(const std::string& path);

// The whole file when it is a regular one after following links; anything else (a FIFO, a
// device, a folder) is an error at once, without waiting for a writer.
Result<std::string> readRegularFile(const std::string& path);

// Creates or truncates the file and writes the bytes; a new file gets `mode`. A failure part-way
// may leave the file short (callers that must not do so use replaceFile).
Status writeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates a file that must not exist yet (a symbolic link in its place is not followed but
// refused), writes the bytes and flushes them to disk. A failure part-way may leave the file.
Status createNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// How replaceFile sets the permission bits of what it writes (Unix; Windows has none to set).
enum class ModeRule {
  KeepExisting,  // a new file gets `mode` less the umask; an existing file keeps its own bits
  Exact,         // the file gets exactly `mode`, as an installed program must
};

// What replaceFile puts after the file's name to name its temporary file ("config.json.tmp-…"),
// so an owner of the file can find one left by a killed process.
inline constexpr std::string_view kTemporaryMark = ".tmp-";

// Replaces the file whole: the bytes go to a temporary file in the same folder, which is renamed
// over `path`, so a reader never sees a partly written file and a running program keeps its
// own. On any failure `path` is untouched and no temporary file is left.
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                   ModeRule rule = ModeRule::KeepExisting);

// Writes a file a user named for output: a regular file (or a new one) is replaced whole, so a
// failed write leaves no short file; an existing file keeps its mode, a new one gets `mode`.
// Anything else the name is (a symbolic link, a pipe, a device) is opened the ordinary way and
// written in place.
Status saveOutput(const std::string& path, std::string_view bytes, unsigned mode);

// Error texts are the system's reason ("Permission denied"): the caller's message names the
// path. Where the failing path is another one, the text names it first ("/home/u: ...").

// Which folder a createDirectories error names.
enum class FolderNaming {
  OnTheWay,  // only a parent that failed: the caller's message names `path`
  Always,    // whichever failed, for a message that names no folder
};

// Creates the folder and any missing parents with `mode`; an existing folder is fine.
Status createDirectories(const std::string& path, unsigned mode,
                         FolderNaming naming = FolderNaming::OnTheWay);

Status removeFile(const std::string& path);

// Renames, replacing an existing file of the new name.
Status renameFile(const std::string& from, const std::string& to);

bool exists(const std::string& path);

// The running executable's path as the system reports it.
Result<std::string> executablePath();

// The path with symbolic links resolved; the path unchanged when that fails.
std::string resolveSymlinks(const std::string& path);

// Joins with the platform's separator.
std::string join(std::string_view a, std::string_view b);

// The folder part of a path ("." when there is none).
std::string parentDir(std::string_view path);

// Holds an exclusive advisory lock on a lock file until destroyed. Serialises configuration
// saves across threads and processes.
class FileLock {
 public:
  // Blocks until the lock is had. Creates the lock file (mode 0600) when missing.
  static Result<std::unique_ptr<FileLock>> acquire(const std::string& path);
  virtual ~FileLock() = default;
};

}  // namespace qil::files
