/*
 * Wraps system, Qt and std::filesystem calls for files and folders and turns their failures into
 * exceptions. Descriptors and the folder handle sit in owning objects, so an exception on the way
 * closes them. The loops that read or copy go on until a call returns 0 and repeat a call that a
 * signal interrupted. No state is kept between calls.
 */
#include "app/library_backup/backup_file_operations.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/library_backup_failure.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

// The digest of a backup runs beside the start of a session: a small buffer reads as fast through
// the page cache and keeps the start's peak memory down.
constexpr std::size_t kDigestReadSize = 64 << 10;

}  // namespace

bool pathExists(const QString& path) {
  struct stat status;
  if (::lstat(platform::nativePath(path).constData(), &status) == 0) return true;
  // Only ENOENT means absent. Another error, such as EACCES, leaves the question open and is
  // thrown, so a caller does not take the name for free.
  if (errno == ENOENT) return false;
  throw platform::FileError("lstat", path, errno);
}

void renameOrThrow(const QString& from, const QString& to) {
  // rename(2) replaces an existing file or an empty folder at the target without an error; a
  // target folder with entries makes it fail.
  if (::rename(platform::nativePath(from).constData(), platform::nativePath(to).constData()) != 0) {
    throw LibraryBackupFailure::posix(errno);
  }
}

void createFolder(const QString& path) {
  if (::mkdir(platform::nativePath(path).constData(), 0700) != 0) throw platform::FileError("mkdir", path, errno);
}

void writeNewFile(const QString& path, QByteArrayView bytes) {
  // O_EXCL makes the open fail on an existing name instead of truncating the file. If writeAll()
  // throws, nothing here removes the new file.
  const platform::UniqueFd fd = platform::openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  platform::writeAll(fd.get(), bytes, path);
}

QByteArray readWholeFile(const QString& path) {
  const platform::UniqueFd fd = platform::openNoFollow(path, O_RDONLY);
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw platform::FileError("read", path, errno);
    if (count == 0) return bytes;
    bytes.append(buffer, count);
  }
}

QStringList folderEntries(const QString& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(platform::nativePath(path).constData()), ::closedir);
  if (!folder) throw platform::FileError("opendir", path, errno);
  QStringList names;
  // readdir() returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, in the loop too, because the work on a name may have set it.
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != "." && name != "..") names.append(name);
    errno = 0;
  }
  if (errno != 0) throw platform::FileError("readdir", path, errno);
  return names;
}

void removeTree(const QString& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(platform::nativePath(path).toStdString()), error);
  // By the time an error is reported some entries may be gone already, so the tree can be left
  // partly removed.
  if (error) throw platform::FileError("remove", path, error.value());
}

QString resolvedPath(const QString& path) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  // canonicalFilePath() is empty when nothing exists at the path; the cleaned absolute path is the
  // answer then.
  return canonical.isEmpty() ? clean : canonical;
}

void copyRegularFile(const QString& from, const QString& to) {
  const platform::UniqueFd source = platform::openNoFollow(from, O_RDONLY);
  struct stat info{};
  // The type is asked of the open descriptor, so the file that is checked is the one that is
  // copied.
  if (::fstat(source.get(), &info) != 0) throw platform::FileError("fstat", from, errno);
  if (!S_ISREG(info.st_mode)) throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
  const platform::UniqueFd target = platform::openNoFollow(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  for (;;) {
    // With null offsets both descriptors advance by themselves, so each round continues where the
    // last one ended. A call may copy less than the 1 GiB asked for; a file of 3 GiB takes at
    // least three rounds and a last one that returns 0.
    const ssize_t copied = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) throw platform::FileError("copy_file_range", to, errno);
    if (copied == 0) break;
  }
}

std::string fileDigest(const QString& path, const platform::CancellationToken& cancel) {
  const platform::UniqueFd fd = platform::openNoFollow(path, O_RDONLY);
  platform::Sha256 hasher;
  std::vector<char> buffer(kDigestReadSize);
  for (;;) {
    // Looked at before each read, so a cancelled token is noticed after at most one more buffer.
    cancel.throwIfCancelled();
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw platform::FileError("read", path, errno);
    if (count == 0) break;
    hasher.update(QByteArrayView(buffer.data(), count));
  }
  return hasher.finish().toHex().toStdString();
}

}  // namespace pallimer
