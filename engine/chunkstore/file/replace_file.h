// Replacing a database file by another in one step, and the probe for a file with readable content.
#pragma once

#include "sqlite3.h"

// Moves source onto destination with one rename and flushes the directory that holds destination,
// so that the new name survives a crash. renamePending is set on entry and cleared once the rename
// has happened: while it is set the source still exists and is the caller's to remove. The
// destination is expanded to a full path by the VFS first (its error is returned). SQLITE_IOERR when
// the rename fails; SQLITE_IOERR_DIR_FSYNC when flushing the directory fails (the new file is in
// place); SQLITE_NOMEM.
int sqlite3OsReplaceFile(sqlite3_vfs* vfs, const char* source, const char* destination, int* renamePending);

// readable := 1 when the file at path opens read-only through the VFS, is at least one byte long and
// its first byte reads. Only running out of memory (SQLITE_NOMEM or SQLITE_IOERR_NOMEM) is an error;
// a file that does not open or read is simply not readable.
int vaskmereReadableFile(sqlite3_vfs* vfs, const char* path, int* readable);
