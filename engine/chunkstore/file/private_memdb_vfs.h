/*
** The private in-memory file system "vaskmere-memdb": a copy of SQLite's memory VFS that owns exactly
** one memory store (a byte buffer with its size, allocated size, maximum size and flags). Every file
** opened on it, whatever its name, is that one store, read and written by SQLite's memory-file
** operations; nothing can be deleted; asking whether any name exists answers yes exactly when the
** store is not empty. It holds store images for serialization and deserialization. One VFS per image;
** it is never registered, so no other connection can reach it by name.
**
** Flags are SQLite's deserialize flags: SQLITE_DESERIALIZE_FREEONCLOSE (1) frees the buffer when the
** file system is destroyed, SQLITE_DESERIALIZE_RESIZEABLE (2) lets it grow (up to SQLite's configured
** maximum for memory databases when that is larger than the allocation), SQLITE_DESERIALIZE_READONLY
** (4) opens every file read-only.
*/
#ifndef VASKMERE_PRIVATE_MEMDB_VFS_H
#define VASKMERE_PRIVATE_MEMDB_VFS_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new private file system over the buffer (null allowed with size 0), or null when memory runs
** out. The buffer is not freed on failure. */
sqlite3_vfs *sqlite3MemdbCreatePrivateVfs(unsigned char *buffer, sqlite3_int64 size, sqlite3_int64 allocated,
                                          unsigned flags);

/* Frees the buffer when SQLITE_DESERIALIZE_FREEONCLOSE is set, then the store and the VFS. Every file
** opened on it must be closed. Null is allowed. */
void sqlite3MemdbDestroyPrivateVfs(sqlite3_vfs *vfs);

/* Hands the store's buffer and its size to the caller, who frees it with sqlite3_free; the file
** system keeps an empty store and will not free the buffer. */
unsigned char *sqlite3MemdbTakePrivateBuffer(sqlite3_vfs *vfs, sqlite3_int64 *size);

/* 1 when the VFS is a private in-memory file system, else 0. */
int vaskmereVfsIsPrivateMemdb(const sqlite3_vfs *vfs);

#ifdef __cplusplus
}
#endif

#endif
