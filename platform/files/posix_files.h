#pragma once
// Small POSIX file operations the application's storage code builds on. Every call retries EINTR
// and reports a failure as FileError; none follows a symbolic link where that could redirect a write.
#include <sys/types.h>

#include <QByteArrayView>
#include <QString>

namespace platform {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    int release() noexcept;
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

QByteArray nativePath(const QString &path);

// open(2) with O_NOFOLLOW and O_CLOEXEC added: a symbolic link as the last component fails (ELOOP).
UniqueFd openNoFollow(const QString &path, int flags, mode_t mode = 0600);

// Writes every byte, continuing after short writes.
void writeAll(int fd, QByteArrayView bytes, const QString &pathForErrors);

// fsync of the file or folder at path, opened without following a final symbolic link.
void flushToDisk(const QString &path);

// Swaps what the two names point at in one step (renameat2 with RENAME_EXCHANGE); both must exist.
void exchangePaths(const QString &first, const QString &second);

// Creates the folder and any missing parents with mode 0700; an existing folder, or a link to
// one, is no error. For a folder that is not private itself, such as a library's folder.
void createFolders(const QString &path);

// As createFolders, for a folder that only this user may enter: the folder itself must then be no
// symbolic link (ELOOP), a folder (ENOTDIR), this user's own and of mode 0700 (EPERM). Its parents
// are not checked.
void createPrivateFolder(const QString &path);

} // namespace platform
