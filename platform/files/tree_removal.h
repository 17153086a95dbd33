#pragma once
// Removal of one item below a root without ever following a symbolic link: a file, a link (the
// link itself, never its target) or a folder with everything in it. Every step works relative to
// a descriptor of the folder already reached (openat with O_NOFOLLOW, unlinkat), so a link put in
// place of a folder between a check and the removal makes the removal fail instead of reaching
// outside the root.
#include <QString>

namespace platform {

// relative: a path below root whose components are plain names. A missing item is no error. A
// link in place of any folder on the way fails with FileError (ELOOP or ENOTDIR).
void removeBeneath(const QString &root, const QString &relative);
// Removes the folder at relative only when it is empty, reached as above; true when it is gone (or
// was missing), false when it holds anything or is no folder.
bool removeEmptyFolderBeneath(const QString &root, const QString &relative);

} // namespace platform
