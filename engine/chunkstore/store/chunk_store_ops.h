// The operations of an open chunk store: open and close, reading and putting chunks, the drain of a
// large transaction to the log, the lock file, commit and rollback. Every operation returns an SQL
// engine result code (SQLITE_OK on success) unless it says otherwise.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Opens or creates the store of a file, or a store in memory (no name, "", ":memory:" or
// SQLITE_OPEN_MEMORY). vfs may be null for the default VFS. Honours SQLITE_OPEN_READONLY,
// SQLITE_OPEN_CREATE, SQLITE_OPEN_MEMORY and SQLITE_OPEN_NOFOLLOW. A file that holds no chunk store
// opens with notAStore set. On failure the record is left zeroed.
int chunkStoreOpen(ChunkStore* store, sqlite3_vfs* vfs, const char* fileName, int flags);

// Appends a clean-close marker or a checkpoint when that is due and safe, then releases everything and
// zeroes the record. Always SQLITE_OK.
int chunkStoreClose(ChunkStore* store);

// Releases everything and zeroes the record without writing to the file: for a store whose opener
// failed, so that an open that did not complete leaves the file as it found it.
void chunkStoreDiscard(ChunkStore* store);

// The chunk's full content (a zero tail written out) in a new sqlite3_malloc buffer owned by the
// caller. SQLITE_NOTFOUND for an unknown hash, SQLITE_NOTADB, SQLITE_CORRUPT (damaged log or a chunk
// whose bytes do not match), SQLITE_TOOBIG, SQLITE_NOMEM or a read error; the outputs are cleared first.
int chunkStoreGet(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* length);

// The result of reading a chunk that something stored names (a tree node, a catalog): its absence is
// damage, SQLITE_CORRUPT. SQLITE_NOTFOUND stays for lookups, where callers read it as "not here" or
// "this path does not apply", and must never carry a missing chunk there.
inline int chunkReferencedResult(int rc) { return rc == SQLITE_NOTFOUND ? SQLITE_CORRUPT : rc; }

// As chunkStoreGet, but a chunk held with a zero tail comes back without it: storedLength bytes are
// returned, declaredLength is the full content length.
int chunkStoreGetSparse(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* declaredLength,
                        int32_t* storedLength);

// Tree reads call this after reading a chunk: once lookups through a paged index have read as many
// pages as the index holds, the whole index is read into memory (best effort), which is cheaper than
// going on reading and verifying a page per level for every chunk. Not for use while the caller holds
// pointers into the index.
void chunkStoreSettleIndex(ChunkStore* store);

// For a caller about to look up most of the store's chunks (a walk over the whole history): a paged
// index is read into memory now, once, instead of a path of pages read and verified per lookup until
// chunkStoreSettleIndex finds enough of them read. Best effort: a failure leaves the paged index,
// whose lookups then meet what the failure met. The same caveat as chunkStoreSettleIndex.
void chunkStoreReadWholeIndex(ChunkStore* store);

// Stores a copy of the chunk unless present; the address is written in every case (hash may be null).
// Reaching 64 MiB of buffered chunks drains them to the log.
int chunkStorePut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash);

// As chunkStorePut for bytes whose address the caller computed from them (a received chunk it has
// checked), without hashing them again.
int chunkStorePutHashed(ChunkStore* store, const ProllyHash& hash, const uint8_t* data, int32_t length);

// Stores a chunk whose content is the bytes followed by zeroTail zero bytes, without the zeros.
// SQLITE_TOOBIG for a negative length or tail, or a total of 2^31 or more.
int chunkStorePutSparse(ChunkStore* store, const uint8_t* data, int32_t storedLength, int64_t zeroTail,
                        ProllyHash* hash);

// Makes the pending chunks and rootHash durable as one batch closed by a sealed root record. A failed
// commit leaves the file as it was, the chunks pending and the refs model and rootHash as the caller
// set them, so the commit can be retried or rolled back.
int chunkStoreCommit(ChunkStore* store);

// Nothing since the last commit: no chunk pending or drained to the log, and the refs that commit
// left.
bool chunkStoreHoldsNothingUncommitted(const ChunkStore* store);

// Forgets every chunk and refs edit since the last commit.
void chunkStoreRollback(ChunkStore* store);

// Writes the pending chunks to the log without committing them (only under the writer lock, or on the
// private in-memory file system). They count once a commit's root record follows them.
int chunkStoreDrainPendingToWal(ChunkStore* store);

// Takes the lock file beside the database at path (".<name>-lock" in the same directory) at lock level
// RESERVED, creating it when missing. On success the open file and its name (two terminating NUL bytes)
// belong to the caller. SQLITE_READONLY_DIRECTORY when the file cannot be created because its
// directory is not writable; the lock error, normally SQLITE_BUSY, when another connection holds it.
int chunkStoreFileLock(sqlite3_vfs* vfs, const char* path, sqlite3_file** lockFile, char** lockFileName);

// Takes an open lock file again: SHARED, then RESERVED. 1 for a null file; on a lock error the file
// drops to no lock and the error is returned.
int chunkStoreFileRelock(sqlite3_file* lockFile);

// Unlocks and closes the lock file, frees it and its name and clears both.
void chunkStoreFileUnlock(sqlite3_file** lockFile, char** lockFileName);

// Size of the file at path, opened read-only for the question.
int chunkStoreFileSizeByName(sqlite3_vfs* vfs, const char* path, int64_t* size);

// rootHash := committedRootHash and the refs model reloaded from it (emptied, with refsLoadFailed
// set, when that fails).
void chunkStoreRestoreCommittedRefsState(ChunkStore* store);
