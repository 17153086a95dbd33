// The small file operations of backup and restore work, over platform/files. Errors are
// platform::FileError with errno unless a function says otherwise.
#pragma once

#include <string>

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "platform/async/cancellation.h"

namespace pallimer {

// Whether anything, a dangling symbolic link included, is at path.
bool pathExists(const QString& path);
// Creates one folder with mode 0700; its parent must exist.
void createFolder(const QString& path);
// Writes bytes into a new file (mode 0600), failing when anything is at path already.
void writeNewFile(const QString& path, QByteArrayView bytes);
QByteArray readWholeFile(const QString& path);
// Names in the folder, hidden ones included, in listing order.
QStringList folderEntries(const QString& path);
// Removes path and everything below it without following symbolic links; nothing there is no error.
void removeTree(const QString& path);
// One rename(2) of from to to; a failure is LibraryBackupFailure::posix(errno).
void renameOrThrow(const QString& from, const QString& to);
// Standardised, with the symbolic links of the part that exists resolved.
QString resolvedPath(const QString& path);

// Copies a regular file into a new file (mode 0600, failing when anything is at to): the source
// is opened without following a symbolic link and must be a regular file, else
// LibraryBackupFailure(unsafePath). The copy is not flushed.
void copyRegularFile(const QString& from, const QString& to);

// SHA-256 of the file's bytes, 64 lower-case hex digits, read 1 MiB at a time; a cancelled token
// ends the reading with platform::CancelledError.
std::string fileDigest(const QString& path, const platform::CancellationToken& cancel = {});

}  // namespace pallimer
