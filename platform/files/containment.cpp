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

bool isFreeOfLinks(const QString &root) {
    char resolved[PATH_MAX];
    if (!::realpath(nativePath(root).constData(), resolved)) return false;
    return QByteArray(resolved) == nativePath(QDir::cleanPath(root));
}

// Walks the components from the root's descriptor; every step is relative to the folder already
// checked, so a renamed parent cannot redirect the walk.
bool walkWithoutLinks(const QString &root, const QStringList &components) {
    UniqueFd folder(::open(nativePath(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray name = nativePath(components[i]);
        struct stat status;
        if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT;  // what does not exist yet cannot be a link
        }
        if (S_ISLNK(status.st_mode)) return false;
        if (i + 1 == components.size()) return true;
        if (!S_ISDIR(status.st_mode)) return false;
        folder = UniqueFd(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return false;
    }
    return true;
}

} // namespace

std::optional<QString> pathInside(const QString &root, const QString &relative) {
    if (!QDir::isAbsolutePath(root) || relative.startsWith('/')) return std::nullopt;
    QStringList components;
    for (const QString &component : relative.split('/')) {
        if (component == ".." || component.contains(QChar(0))) return std::nullopt;
        if (component.isEmpty() || component == ".") continue;
        components.append(component);
    }
    if (components.isEmpty() || !isFreeOfLinks(root) || !walkWithoutLinks(root, components)) return std::nullopt;
    return QDir::cleanPath(root) + "/" + components.join('/');
}

} // namespace platform
