#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QUuid>

#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace platform {
namespace {

// Creates the temporary file (it must not exist) and removes it again unless the rename consumed
// it; a name that was taken is never removed, since the file there is not this write's.
class TemporaryFile {
public:
    TemporaryFile(QString path, mode_t mode) : fd_(openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, mode)), path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.isEmpty()) ::unlink(nativePath(path_).constData());
    }
    const QString &path() const { return path_; }
    int fd() const { return fd_.get(); }
    void closed() { fd_ = UniqueFd(); }
    void consumed() { path_.clear(); }

private:
    UniqueFd fd_;
    QString path_;
};

void step(const AtomicWriteHook &hook, AtomicWriteStep reached) {
    if (hook) hook(reached);
}

} // namespace

void writeFileAtomically(const QString &path, QByteArrayView bytes, mode_t mode, const AtomicWriteHook &hook,
                         const QString &temporaryName) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (temporaryName.contains('/') || temporaryName == "." || temporaryName == "..") {
        throw FileError("open", temporaryName, EINVAL);
    }
    TemporaryFile temporary(folder + "/" +
                                (temporaryName.isEmpty() ? "." + target.fileName() + "." +
                                                               QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp"
                                                         : temporaryName),
                            mode);
    // The umask may have narrowed the mode; the file gets exactly what was asked for.
    if (::fchmod(temporary.fd(), mode) != 0) throw FileError("fchmod", temporary.path(), errno);
    step(hook, AtomicWriteStep::temporaryCreated);
    writeAll(temporary.fd(), bytes, temporary.path());
    if (::fsync(temporary.fd()) != 0) throw FileError("fsync", temporary.path(), errno);
    step(hook, AtomicWriteStep::temporaryFlushed);
    temporary.closed();
    if (::rename(nativePath(temporary.path()).constData(), nativePath(path).constData()) != 0) {
        throw FileError("rename", path, errno);
    }
    temporary.consumed();
    step(hook, AtomicWriteStep::renamed);
    flushToDisk(folder);
    step(hook, AtomicWriteStep::folderFlushed);
}

} // namespace platform
