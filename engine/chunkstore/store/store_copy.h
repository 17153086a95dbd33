// Whole-store copies for backup and serialization: every chunk and the refs model of one store put
// into another, empty one; and the file-name helpers a copy between files needs.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Reads each listed chunk sparse from the source and puts it sparse into the destination (stored
// bytes and zero tail); the first error ends it.
int chunkStoreCopyEntries(ChunkStore* source, ChunkStore* destination, const ChunkIndexEntry* entries, int32_t count);

// Every chunk of the source (its whole index, then its recent and pending chunks) and its refs model,
// installed as the destination's refs blob; nothing is committed.
int chunkStoreCopyIntoEmptyNoCommit(ChunkStore* source, ChunkStore* destination);

// The same, then the destination is committed.
int chunkStoreCopyIntoEmpty(ChunkStore* source, ChunkStore* destination);

// A heap copy of name followed by two zero bytes, as a VFS expects a database name (no URI parameters).
int chunkStoreDupFilenameDoubleNul(const char* name, char** copy);

// 1 when the two names the same file: byte for byte on different VFS objects, by full path name on
// one VFS. An error expanding a name goes to *error (the answer is then the plain comparison);
// SQLITE_NOMEM when a buffer cannot be allocated.
int vaskmereBackupSameFile(sqlite3_vfs* vfsA, const char* pathA, sqlite3_vfs* vfsB, const char* pathB, int* error);
