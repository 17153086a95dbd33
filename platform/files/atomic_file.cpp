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

// Removes the temporary file unless the rename consumed it.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.isEmpty()) ::unlink(nativePath(path_).constData());
    }
    const QString &path() const { return path_; }
    void consumed() { path_.clear(); }

private:
    QString path_;
};

void step(const AtomicWriteHook &hook, AtomicWriteStep reached) {
    if (hook) hook(reached);
}

} // namespace

void writeFileAtomically(const QString &path, QByteArrayView bytes, mode_t mode, const AtomicWriteHook &hook) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    TemporaryFile temporary(folder + "/." + target.fileName() + "." +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp");
    {
        UniqueFd fd = openNoFollow(temporary.path(), O_WRONLY | O_CREAT | O_EXCL, mode);
        // The umask may have narrowed the mode; the file gets exactly what was asked for.
        if (::fchmod(fd.get(), mode) != 0) throw FileError("fchmod", temporary.path(), errno);
        step(hook, AtomicWriteStep::temporaryCreated);
        writeAll(fd.get(), bytes, temporary.path());
        if (::fsync(fd.get()) != 0) throw FileError("fsync", temporary.path(), errno);
        step(hook, AtomicWriteStep::temporaryFlushed);
    }
    if (::rename(nativePath(temporary.path()).constData(), nativePath(path).constData()) != 0) {
        throw FileError("rename", path, errno);
    }
    temporary.consumed();
    step(hook, AtomicWriteStep::renamed);
    flushToDisk(folder);
    step(hook, AtomicWriteStep::folderFlushed);
}

} // namespace platform
