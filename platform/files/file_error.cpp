/*
 * Joins operation, path and strerror text once, as in "open /a/b: Permission denied".
 */
#include "platform/files/file_error.h"

#include <cstring>

namespace platform {

FileError::FileError(const char *operation, const QString &path, int code)
    : code_(code), path_(path),
      message_(std::string(operation) + " " + path.toStdString() + ": " + std::strerror(code)) {}

} // namespace platform
