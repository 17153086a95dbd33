/*
 * Wraps POSIX descriptors and calls so that failures surface as FileError with the operation, path
 * and errno. UniqueFd closes what it owns, with -1 meaning nothing owned, and openNoFollow hands
 * out its descriptors in that form. Both folder creators share makeMissingFolders, which accepts
 * whatever already exists, and then test what really stands at the path.
 */
#include "platform/files/posix_files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/files/file_error.h"

namespace platform {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    // Without this test a self-move would close the descriptor and keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

UniqueFd openNoFollow(const QString &path, int flags, mode_t mode) {
    const QByteArray native = nativePath(path);
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileError("open", path, errno);
    return UniqueFd(fd);
}

void writeAll(int fd, QByteArrayView bytes, const QString &pathForErrors) {
    const char *next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR) continue;
        // A zero return sets no errno and could repeat forever, so it is reported as EIO.
        if (written <= 0) throw FileError("write", pathForErrors, written == 0 ? EIO : errno);
        next += written;
        left -= written;
    }
}

void flushToDisk(const QString &path) {
    UniqueFd fd = openNoFollow(path, O_RDONLY);
    if (::fsync(fd.get()) != 0) throw FileError("fsync", path, errno);
}

void exchangePaths(const QString &first, const QString &second) {
    if (::renameat2(AT_FDCWD, nativePath(first).constData(), AT_FDCWD, nativePath(second).constData(),
                    RENAME_EXCHANGE) != 0) {
        throw FileError("renameat2", first, errno);
    }
}

namespace {

// mkdir with mode 0700 of every prefix of the path and of the path itself; existing ones are kept.
void makeMissingFolders(const QString &path) {
    const QByteArray native = nativePath(path);
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" once no slash is left.
    for (qsizetype slash = native.indexOf('/', 1); ; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        if (!prefix.isEmpty() && ::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            throw FileError("mkdir", QFile::decodeName(prefix), errno);
        }
        if (slash < 0) break;
    }
}

} // namespace

void createFolders(const QString &path) {
    makeMissingFolders(path);
    struct stat status;
    // stat follows links, so a link to a folder passes; a plain file, for which mkdir gave EEXIST,
    // is caught by the next test.
    if (::stat(nativePath(path).constData(), &status) != 0) throw FileError("stat", path, errno);
    if (!S_ISDIR(status.st_mode)) throw FileError("mkdir", path, ENOTDIR);
}

void createPrivateFolder(const QString &path) {
    makeMissingFolders(path);
    // Checked on the folder itself: a link, or a folder that others may enter or replace, could
    // hand what is written there to someone else.
    struct stat status;
    if (::lstat(nativePath(path).constData(), &status) != 0) throw FileError("lstat", path, errno);
    if (S_ISLNK(status.st_mode)) throw FileError("mkdir", path, ELOOP);
    // Opened without following a link: one put in place since the lstat fails here.
    const UniqueFd folder = openNoFollow(path, O_RDONLY | O_DIRECTORY);
    // Owner and mode are read through the descriptor, so they belong to the folder that was
    // opened, even if the name is reused meanwhile.
    if (::fstat(folder.get(), &status) != 0) throw FileError("fstat", path, errno);
    // The mask 07777 covers the setuid, setgid and sticky bits too, so 02700 is refused just as
    // 0755 is.
    if (status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) throw FileError("mkdir", path, EPERM);
}

} // namespace platform
