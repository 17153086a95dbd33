// Reads and writes of a store's database file through its VFS, in pieces of at most 65536 bytes, and
// the chunk read rule: every chunk read from the file is checked against its length prefix and hash.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

constexpr int64_t kMaxIoPiece = 65536;

// SQLITE_IOERR_SHORT_READ when the file ends first (the rest of out is zeroed), or the read error.
int chunkStoreReadAt(ChunkStore* store, void* out, int64_t length, int64_t offset);
int chunkStoreWriteAt(ChunkStore* store, const void* bytes, int64_t length, int64_t offset);
int chunkStoreFileSize(ChunkStore* store, int64_t* size);
int chunkStoreTruncate(ChunkStore* store, int64_t size);
// Cuts the file back to fileEnd when it is longer: records after the last commit that nobody will
// commit. Only under the writer lock, which keeps other writers from appending meanwhile.
int chunkStoreCutUncommittedTail(ChunkStore* store);
// Syncs unless syncOff is set; a full sync when fullSync is set.
int chunkStoreSyncFile(ChunkStore* store);
// Makes the name of a file just created last: syncs the directory that holds it, through the VFS, so
// that a test's VFS sees it like any other sync. Nothing when syncOff is set or the store is on the
// private in-memory file system, which has no directories.
int chunkStoreSyncDirectoryOfFile(ChunkStore* store);

// Chunks longer than this cannot be read (the length prefix and the length must fit in 2^31).
constexpr uint32_t kMaxReadableChunk = 0x7FFFFFFB;

// Reads the chunk at its index entry: the u32 there must equal the entry's length and the BLAKE3 of
// the bytes its hash, else SQLITE_CORRUPT and no data. SQLITE_TOOBIG above kMaxReadableChunk. The
// bytes (at least a 1-byte allocation) belong to the caller, freed with sqlite3_free.
int chunkStoreReadChunkAt(ChunkStore* store, const ChunkIndexEntry& entry, uint8_t** data);
