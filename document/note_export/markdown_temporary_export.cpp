/*
 * Picks a private per-user folder for exports and deletes export folders, either one at a time or
 * in a sweep of old ones. Both deletions end in removeEntry, which alternates with
 * removeFolderContents to empty a folder tree from the bottom up. Below the starting path they
 * work relative to open folder descriptors, not by rebuilding paths. Failures travel as
 * std::error_code values taken from errno.
 */
#include "document/note_export/markdown_temporary_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "document/uuid.h"

namespace document {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
// O_NOFOLLOW refuses a symbolic link as the last path component, O_DIRECTORY refuses anything but
// a folder, and O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Call it straight after the failing call, before another one can overwrite errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

// Opens the folder `name` inside `parent` without following a symbolic link.
OpenFolder openFolder(int parent, const char* name, std::error_code& error) {
  const int fd = openat(parent, name, kOpenFolderFlags);
  if (fd < 0) {
    error = lastError();
    return nullptr;
  }
  // On success the stream owns fd, and closedir closes it. On failure fd is still ours to close,
  // after the error is saved because close may change errno.
  DIR* folder = fdopendir(fd);
  if (!folder) {
    error = lastError();
    close(fd);
  }
  return OpenFolder(folder);
}

// The entry names of an open folder, without "." and "..".
std::vector<std::string> entryNames(DIR* folder, std::error_code& error) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. Only an errno cleared before each call
  // tells the two apart.
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) error = lastError();
  return names;
}

// Declared ahead because it and removeFolderContents call each other. Each level of nesting holds
// one folder descriptor open.
std::error_code removeEntry(int parent, const char* name);

std::error_code removeFolderContents(int parent, const char* name) {
  std::error_code error;
  OpenFolder folder = openFolder(parent, name, error);
  if (!folder) return error;
  // All names are collected before anything is removed, since POSIX does not specify what readdir
  // returns for entries deleted during a scan.
  const std::vector<std::string> names = entryNames(folder.get(), error);
  if (error) return error;
  for (const std::string& child : names) {
    // The first failure stops the work and leaves the remaining siblings in place.
    if (auto childError = removeEntry(dirfd(folder.get()), child.c_str())) return childError;
  }
  return {};
}

// Removes a file, a symbolic link (itself) or a folder with everything inside.
std::error_code removeEntry(int parent, const char* name) {
  struct stat status;
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  if (!S_ISDIR(status.st_mode)) return unlinkat(parent, name, 0) == 0 ? std::error_code() : lastError();
  // AT_REMOVEDIR succeeds only on an empty folder, so the contents have to go first.
  if (auto error = removeFolderContents(parent, name)) return error;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? std::error_code() : lastError();
}

bool isPrivateFolderOfOurs(const struct stat& status) {
  // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and fails.
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

bool isPrivateFolderOfOurs(const std::filesystem::path& path) {
  struct stat status;
  // lstat describes a symbolic link itself, so a link fails the folder test. A path that cannot be
  // examined counts as not ours.
  return lstat(path.c_str(), &status) == 0 && isPrivateFolderOfOurs(status);
}

std::chrono::system_clock::time_point modificationTime(const struct stat& status) {
  using namespace std::chrono;
  // The cast is needed because the system clock's tick may be coarser than a nanosecond.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(status.st_mtim.tv_sec) +
                                                                        nanoseconds(status.st_mtim.tv_nsec)));
}

bool isStaleExportFolder(int shareRoot, const std::string& name, std::chrono::system_clock::time_point now,
                         std::error_code& error) {
  // Returns false on failure too, so the caller must look at `error` before trusting the answer.
  // Entries not named by a UUID are skipped without being examined.
  if (!Uuid::parse(name)) return false;
  struct stat status;
  if (fstatat(shareRoot, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastError();
    return false;
  }
  // A symbolic link is never a folder here; a folder of another user is not ours to remove.
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) return false;
  // A folder exactly 86,400 seconds old stays, as does one dated after `now`, whose age is
  // negative.
  return now - modificationTime(status) > MarkdownTemporaryExport::kStaleAge;
}

}  // namespace

MarkdownTemporaryExport::~MarkdownTemporaryExport() { (void)cleanup(); }

std::error_code MarkdownTemporaryExport::cleanup() const {
  std::error_code error = removeEntry(AT_FDCWD, directory_.c_str());
  // An already missing folder counts as success, so the destructor can follow an explicit cleanup.
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

std::error_code MarkdownTemporaryExport::sweepStale(const std::filesystem::path& temporaryDirectory,
                                                    std::chrono::system_clock::time_point now) {
  const std::filesystem::path shareRootPath = temporaryDirectory / kShareFolderName;
  std::error_code error;
  OpenFolder shareRoot = openFolder(AT_FDCWD, shareRootPath.c_str(), error);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (!shareRoot) return error;
  struct stat status;
  // Checks the owner through the open descriptor, so the folder tested is the very one listed
  // below.
  if (fstat(dirfd(shareRoot.get()), &status) != 0) return lastError();
  if (status.st_uid != geteuid()) return std::make_error_code(std::errc::permission_denied);

  const std::vector<std::string> names = entryNames(shareRoot.get(), error);
  if (error) return error;
  for (const std::string& name : names) {
    const bool stale = isStaleExportFolder(dirfd(shareRoot.get()), name, now, error);
    if (error) return error;
    if (stale) {
      if (auto removeError = removeEntry(dirfd(shareRoot.get()), name.c_str())) return removeError;
    }
  }
  return {};
}

std::optional<std::filesystem::path> privateTemporaryFolder(const char* runtimeDirectory,
                                                            const std::filesystem::path& systemTemporary) {
  // A null, empty or relative value, or a folder that fails the test, falls through to the system
  // temporary folder.
  if (runtimeDirectory && *runtimeDirectory == '/' && isPrivateFolderOfOurs(runtimeDirectory))
    return std::filesystem::path(runtimeDirectory);
  if (!systemTemporary.is_absolute()) return std::nullopt;
  const std::filesystem::path ours = systemTemporary / ("pallimer-" + std::to_string(geteuid()));
  // An existing folder (ours from an earlier run, or planted by someone else) is only used if it
  // passes the same test; mkdir never follows a symbolic link in the last component.
  if (mkdir(ours.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolderOfOurs(ours)) return std::nullopt;
  return ours;
}

}  // namespace document
