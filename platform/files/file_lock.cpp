/*
 * Holds an flock on its own descriptor from construction to destruction.
 */
#include "platform/files/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "platform/files/file_error.h"

namespace platform {

ExclusiveFileLock::ExclusiveFileLock(const QString &lockFilePath)
    : fd_(openNoFollow(lockFilePath, O_RDWR | O_CREAT, 0600)) {
    int rc;
    // A signal can interrupt the wait; only then is the call repeated.
    do {
        rc = ::flock(fd_.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw FileError("flock", lockFilePath, errno);
}

ExclusiveFileLock::~ExclusiveFileLock() { ::flock(fd_.get(), LOCK_UN); }

} // namespace platform
