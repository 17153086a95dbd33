#include "platform/files/tree_removal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include <QStringList>

#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace platform {
namespace {

UniqueFd openFolderAt(int parent, const QByteArray &name, const QString &pathForErrors) {
    int fd;
    do {
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileError("openat", pathForErrors, errno);
    return UniqueFd(fd);
}

void removeContents(int folder, const QString &path);

// Removes name inside parent: unlinkat refuses a folder with EISDIR, which is then emptied through
// a descriptor opened without following links and removed.
void removeEntry(int parent, const QByteArray &name, const QString &path) {
    if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) throw FileError("unlinkat", path, errno);
    {
        UniqueFd folder = openFolderAt(parent, name, path);
        removeContents(folder.get(), path);
    }
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        throw FileError("unlinkat", path, errno);
    }
}

void removeContents(int folder, const QString &path) {
    // fdopendir takes its own descriptor, so the caller's stays valid and is closed by its owner.
    const int listing = ::dup(folder);
    if (listing < 0) throw FileError("dup", path, errno);
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        const int code = errno;
        ::close(listing);
        throw FileError("fdopendir", path, code);
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(entries);
    for (const QByteArray &name : names) removeEntry(folder, name, path + "/" + QString::fromLocal8Bit(name));
}

} // namespace

namespace {

// The folder that holds the last component of relative, reached from root without following a
// link; nothing when a folder on the way is missing.
std::optional<UniqueFd> openParentBeneath(const QString &root, const QStringList &components, const QString &relative) {
    for (const QString &component : components) {
        if (component.isEmpty() || component == "." || component == ".." || component.contains(QChar(0))) {
            throw FileError("remove", relative, EINVAL);
        }
    }
    UniqueFd folder = openNoFollow(root, O_RDONLY | O_DIRECTORY);
    QString reached = root;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        reached += "/" + components[i];
        int fd;
        do {
            fd = ::openat(folder.get(), nativePath(components[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ENOENT) return std::nullopt;
        if (fd < 0) throw FileError("openat", reached, errno);
        folder = UniqueFd(fd);
    }
    return folder;
}

} // namespace

void removeBeneath(const QString &root, const QString &relative) {
    const QStringList components = relative.split('/');
    const std::optional<UniqueFd> parent = openParentBeneath(root, components, relative);
    if (!parent) return;  // nothing there to remove
    removeEntry(parent->get(), nativePath(components.last()), root + "/" + relative);
}

bool removeEmptyFolderBeneath(const QString &root, const QString &relative) {
    const QStringList components = relative.split('/');
    const std::optional<UniqueFd> parent = openParentBeneath(root, components, relative);
    if (!parent) return true;
    // rmdir's own test: a folder that is not empty, or a link or file in its place, stays.
    if (::unlinkat(parent->get(), nativePath(components.last()).constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return false;
    throw FileError("unlinkat", root + "/" + relative, errno);
}

} // namespace platform
