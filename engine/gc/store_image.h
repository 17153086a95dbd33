// Images of versioned databases: sqlite3_serialize turns a database into one complete store file in
// memory, with the connection's uncommitted work on its branch; sqlite3_deserialize opens such an
// image in a database slot, on a private in-memory file system that owns the caller's buffer.
#pragma once

#include "sqlite3.h"

struct Btree;

#ifdef __cplusplus
extern "C" {
#endif

// sqlite3_serialize of versioned database iDb (the caller holds the connection's mutex): the image
// (null with SQLITE_SERIALIZE_NOCOPY, or on failure) and its size in *size when size is given.
// Running out of memory raises the out-of-memory fault on the connection.
unsigned char *vaskmereSerializeDatabase(sqlite3 *db, int iDb, sqlite3_int64 *size, unsigned flags);

// sqlite3_deserialize into the slot of versioned database iDb. SQLITE_MISUSE for sizes that do not
// fit (a negative size, an allocation smaller than the size, no buffer for a non-empty image);
// SQLITE_BUSY while the database has an open transaction or a running backup; SQLITE_NOTADB for an
// image of a stock SQLite file; SQLITE_NOMEM. The buffer belongs to the new database on success and
// is freed on failure when SQLITE_DESERIALIZE_FREEONCLOSE is set.
int vaskmereDeserializeDatabase(sqlite3 *db, int iDb, unsigned char *data, sqlite3_int64 size,
                                sqlite3_int64 allocated, unsigned flags);

#ifdef __cplusplus
}

#include "chunkstore/hashing/prolly_hash.h"

// The store of a versioned btree as one store file: every chunk and the refs, and when branch and
// working are given, that branch's working set rewritten with that working catalog. SQLITE_ERROR
// (image null, size -1) for a handle that is not a versioned btree with a store.
int vaskmereBtreeSerialize(Btree *handle, const char *branch, const ProllyHash *working, unsigned char **image,
                           sqlite3_int64 *size);

// The file name an image is opened under on its private file system, laid out as SQLite lays out
// the names it hands a VFS, so that URI and journal lookups on it stay within it.
const char *vaskmereStoreImageName();

// A new versioned btree over the buffer (flags as sqlite3_deserialize's), owning its file system.
int vaskmereBtreeDeserialize(sqlite3 *db, unsigned char *data, sqlite3_int64 size, sqlite3_int64 allocated,
                             unsigned flags, Btree **opened);
#endif
