#pragma once
// An exclusive flock(2) section across processes. Each lock opens its own descriptor, so two
// locks on one file conflict even inside one process. The lock file is created with mode 0600,
// never follows a symbolic link and is never removed.
#include <QString>

#include "platform/files/posix_files.h"

namespace platform {

class ExclusiveFileLock {
public:
    // Blocks, without a time limit, until the lock is held.
    explicit ExclusiveFileLock(const QString &lockFilePath);
    // Unlocks and closes.
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock &) = delete;
    ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;

private:
    UniqueFd fd_;
};

} // namespace platform
