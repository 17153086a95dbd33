/*
 * Decides whether a relative path stays strictly below a root. checkPathInside judges the text
 * alone first, then compares the root with its resolved form, then walks the components on disk,
 * and only then builds the joined path. Both helpers return an empty optional for "no objection"
 * and a refusal otherwise, so the first refusal ends the check.
 */
#include "platform/files/containment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>

#include "platform/files/posix_files.h"

namespace platform {
namespace {

constexpr PathRefusal kUnsafe{PathRefusal::Reason::unsafe};

PathRefusal ioRefusal(int code) { return {PathRefusal::Reason::io, code}; }

std::optional<PathRefusal> checkRootFreeOfLinks(const QString &root) {
    char resolved[PATH_MAX];
    if (!::realpath(nativePath(root).constData(), resolved)) return ioRefusal(errno);
    // A link anywhere in the root makes the two differ: if /data links to /mnt, /data/store
    // resolves to /mnt/store. cleanPath first drops a trailing slash or ".", which realpath leaves
    // out too.
    if (QByteArray(resolved) != nativePath(QDir::cleanPath(root))) return kUnsafe;
    return std::nullopt;
}

// Walks the components from the root's descriptor; every step is relative to the folder already
// checked, so a renamed parent cannot redirect the walk.
std::optional<PathRefusal> walkWithoutLinks(const QString &root, const QStringList &components) {
    UniqueFd folder(::open(nativePath(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return ioRefusal(errno);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray name = nativePath(components[i]);
        struct stat status;
        if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return std::nullopt;  // what does not exist yet cannot be a link
            return ioRefusal(errno);
        }
        if (S_ISLNK(status.st_mode)) return kUnsafe;
        if (i + 1 == components.size()) return std::nullopt;
        // What lstat of the longer path would say below a plain file.
        if (!S_ISDIR(status.st_mode)) return ioRefusal(ENOTDIR);
        // The new descriptor is opened from the old one before the assignment closes the old one.
        // O_NOFOLLOW makes a link swapped in since the fstatat fail here.
        folder = UniqueFd(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return ioRefusal(errno);
    }
    return std::nullopt;
}

} // namespace

std::variant<QString, PathRefusal> checkPathInside(const QString &root, const QString &relative) {
    if (!QDir::isAbsolutePath(root) || relative.startsWith('/')) return kUnsafe;
    QStringList components;
    for (const QString &component : relative.split('/')) {
        if (component == ".." || component.contains(QChar(0))) return kUnsafe;
        if (component.isEmpty() || component == ".") continue;
        components.append(component);
    }
    // Inputs such as "." or "./" leave no component and would name the root itself.
    if (components.isEmpty()) return kUnsafe;
    if (auto refusal = checkRootFreeOfLinks(root)) return *refusal;
    if (auto refusal = walkWithoutLinks(root, components)) return *refusal;
    const QString base = QDir::cleanPath(root);
    // A root of "/" already ends in a slash, so "etc" gives "/etc" and not "//etc".
    return (base.endsWith('/') ? base : base + "/") + components.join('/');
}

std::optional<QString> pathInside(const QString &root, const QString &relative) {
    auto checked = checkPathInside(root, relative);
    if (auto *path = std::get_if<QString>(&checked)) return std::move(*path);
    return std::nullopt;
}

} // namespace platform
