#pragma once
// Containment of a path inside a storage root, without following any symbolic link.
#include <optional>
#include <variant>

#include <QString>

namespace platform {

// Why a path was not accepted as inside its root.
struct PathRefusal {
    enum class Reason {
        unsafe,  // outside the root, the root itself, "..", NUL, or a symbolic link on the way
        io,      // examining a component failed with errnoValue (ENOTDIR below a plain file, EACCES, ...)
    };
    Reason reason;
    int errnoValue = 0;  // 0 unless io

    bool operator==(const PathRefusal &) const = default;
};

// Returns root/relative when relative names a place strictly inside root, or why it does not:
// relative must be relative, non-empty (the root itself is not inside), free of ".." components
// and NUL, and none of its components that exist may be a symbolic link, wherever it points.
// A missing component ends the walk: nothing below it can be a link. A component that is a plain
// file while more follow gives io(ENOTDIR). The root must be an absolute path that is itself free
// of symbolic links. "." and empty components are dropped from the result.
std::variant<QString, PathRefusal> checkPathInside(const QString &root, const QString &relative);

// checkPathInside for callers that need no reason.
std::optional<QString> pathInside(const QString &root, const QString &relative);

} // namespace platform
