/*
 * Uses a lock file beside the library both as a mutual exclusion between processes and as a place
 * to leave a socket path. The process that gets the lock from take then calls announce; one that
 * gets nothing calls holderSocket to find where the holder listens. The lock lasts as long as the
 * descriptor inside the object stays open, so the object must outlive all use of the library. The
 * file itself stays on disk, and its existence alone means nothing.
 */
#include "ui/app/library_instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/files/file_error.h"

namespace pallimer {
namespace {

constexpr auto kLockSuffix = "-pallimer-lock";
// Longer than any socket path the platform can listen on.
constexpr qsizetype kMaximumRecordBytes = 4096;

// The mask covers all group and other bits: 0600 passes, 0640 does not.
bool isOwnAndPrivate(const struct stat& status) { return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0; }

QByteArray readRecord(int fd) {
  QByteArray bytes(kMaximumRecordBytes, '\0');
  qsizetype length = 0;
  while (length < bytes.size()) {
    const ssize_t read = ::pread(fd, bytes.data() + length, std::size_t(bytes.size() - length), off_t(length));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    length += read;
  }
  bytes.truncate(length);
  return bytes;
}

}  // namespace

QString LibraryInstanceLock::lockPath(const QString& libraryPath) {
  // The names the file system resolves to: two starts that name one library through a link meet
  // at one lock.
  const QFileInfo library(libraryPath);
  // Empty for a library that does not exist yet; then only its folder is resolved. For /data/notes
  // the lock is /data/.notes-pallimer-lock.
  const QString file = library.canonicalFilePath();
  const QFileInfo resolved(file.isEmpty() ? library.absoluteFilePath() : file);
  const QString folder = resolved.absoluteDir().canonicalPath();
  return QDir(folder.isEmpty() ? resolved.absolutePath() : folder)
      .filePath(QLatin1Char('.') + resolved.fileName() + QLatin1String(kLockSuffix));
}

std::optional<LibraryInstanceLock> LibraryInstanceLock::take(const QString& libraryPath) {
  platform::UniqueFd fd;
  try {
    fd = platform::openNoFollow(lockPath(libraryPath), O_RDWR | O_CREAT, 0600);
  } catch (const platform::FileError&) {
    return LibraryInstanceLock(platform::UniqueFd());
  }
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LibraryInstanceLock(std::move(fd));
  // Only this error means another process holds the lock.
  if (errno == EWOULDBLOCK) return std::nullopt;
  // A file system without locks: nothing to hold.
  return LibraryInstanceLock(platform::UniqueFd());
}

std::optional<QString> LibraryInstanceLock::holderSocket(const QString& libraryPath) {
  platform::UniqueFd fd;
  try {
    fd = platform::openNoFollow(lockPath(libraryPath), O_RDONLY);
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
  struct stat status;
  // Checked on the open descriptor, so the file examined is the file read.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !isOwnAndPrivate(status)) return std::nullopt;
  const QByteArray record = readRecord(fd.get());
  // lstat would stop at a zero byte and check a shorter path than the one returned.
  if (record.isEmpty() || !record.startsWith('/') || record.contains('\0')) return std::nullopt;
  struct stat socket;
  // lstat does not follow a link, so a link to a socket is refused.
  if (::lstat(record.constData(), &socket) != 0 || !S_ISSOCK(socket.st_mode) || socket.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return QFile::decodeName(record);
}

void LibraryInstanceLock::announce(const QString& socketPath) {
  if (!fd_) return;
  // Only a record that no one else could have written is ever followed.
  const QByteArray record = platform::nativePath(socketPath);
  // The mode given at opening applies only to a new file, and holderSocket refuses an older one
  // with wider access. Truncating removes the tail a longer earlier path would leave behind.
  if (::fchmod(fd_.get(), 0600) != 0 || ::ftruncate(fd_.get(), 0) != 0) return;
  qsizetype written = 0;
  while (written < record.size()) {
    const ssize_t result =
        ::pwrite(fd_.get(), record.constData() + written, std::size_t(record.size() - written), off_t(written));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += result;
  }
}

}  // namespace pallimer
