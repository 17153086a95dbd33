// Appending a transaction's pending chunks to the log: creating the file on first use, the header of a
// new file, and the chunk records themselves. Shared by the drain of a large transaction and the commit.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Buffered chunks beyond this go to the log before the commit (under the writer lock). A small buffer
// written through to the file stays in the processor's caches and is reused by every drain; a large
// one costs a page fault per fresh page, which outweighs the copy itself, and as much memory.
constexpr int64_t kDrainThreshold = 1024 * 1024;

// Opens the store's file read-write, creating it. SQLITE_NOMEM and SQLITE_IOERR_NOMEM are returned as
// they are, every other failure as SQLITE_CANTOPEN.
int chunkStoreCreateStoreFile(ChunkStore* store);

// Writes the header manifest of a new file at offset 0, sealed with position 0, and syncs the
// directory that holds the file; logStart becomes 168.
int chunkStoreWriteNewFileHeader(ChunkStore* store);

// Bytes the pending chunks take as records in the log (their zero tails written out).
int64_t chunkStorePendingRecordBytes(const ChunkStore* store);

// Writes every pending chunk as a chunk record, consecutively from start, in pieces of at most 65536
// bytes. placed (room for pending.count entries) receives each chunk's entry with its log offset.
// SQLITE_TOOBIG when the records would pass 2^63.
int chunkStoreWritePendingRecords(ChunkStore* store, int64_t start, ChunkIndexEntry* placed);

// Starts writing the range's pages to the device without waiting, unless syncOff is set, so that the
// commit's sync after many drains does not write them all at once. Only a hint: where the VFS has no
// such control, or it fails, that sync does all the writing and reports any error.
void chunkStoreStartWriteBack(ChunkStore* store, int64_t offset, int64_t length);

// Empties the pending table and the write buffer. The buffer keeps its capacity for the next
// transaction, since memory already touched is far cheaper to fill than fresh pages, unless it grew
// past what a transaction that drains needs (a large one without the writer lock).
void chunkStoreEmptyPending(ChunkStore* store);
