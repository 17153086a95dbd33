#pragma once
// The failure of a file-system call: which call, on which path, and errno.
#include <exception>
#include <string>

#include <QString>

namespace platform {

class FileError : public std::exception {
public:
    FileError(const char *operation, const QString &path, int code);

    int code() const noexcept { return code_; }
    const QString &path() const noexcept { return path_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    QString path_;
    std::string message_;
};

} // namespace platform
