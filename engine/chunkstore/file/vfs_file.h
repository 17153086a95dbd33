// Opening and closing a file through a VFS: the sqlite3_file is allocated to the VFS's size and freed
// again when the open fails or the file is closed.
#pragma once

#include "sqlite3.h"

// SQLITE_NOMEM, or the VFS's open result; file is null unless the open succeeded.
int chunkStoreOpenVfsFile(sqlite3_vfs* vfs, const char* name, int flags, sqlite3_file** file, int* outFlags);

// Closes and frees an open file; null is allowed.
void chunkStoreCloseVfsFile(sqlite3_file* file);
