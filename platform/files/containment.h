#pragma once
// Containment of a path inside a storage root, without following any symbolic link.
#include <optional>

#include <QString>

namespace platform {

// Returns root/relative when relative names a place strictly inside root, or nothing when it does
// not: relative must be relative, non-empty (the root itself is not inside), free of ".."
// components, and none of its components that exist may be a symbolic link, wherever it points.
// The root must be an absolute path that is itself free of symbolic links. "." and empty
// components are dropped from the result.
std::optional<QString> pathInside(const QString &root, const QString &relative);

} // namespace platform
