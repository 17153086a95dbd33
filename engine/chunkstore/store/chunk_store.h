// ChunkStore: the state of one open chunk store, a database file or a store kept in memory. The caller
// owns the record; opening zeroes and fills it, closing frees what its fields point to and zeroes it
// again, so a zeroed record is a closed store. Everything the fields point to comes from the SQL
// engine's allocator. One connection uses a store, from one thread at a time.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/index/chunk_index_entry.h"
#include "chunkstore/refs/refs_model.h"
#include "sqlite3.h"

// Chained hash table over the entries of a staging table, keyed by the first four hash bytes. Entries
// are linked lazily, in order, at the head of their bucket, when the next search runs.
struct ChunkLookupTable {
  int32_t* buckets;     // entry numbers, -1 for an empty bucket
  int32_t bucketCount;  // 4096, then x4 whenever the entries exceed 4 x bucketCount
  int32_t* next;        // next entry in the same bucket, per entry, -1 at the end
  int32_t nextCapacity;
  int32_t linked;  // entries [0, linked) are in the table
};

// Chunks written after the index was built: pending ones wait in the write buffer for their commit,
// recent ones are already in the log.
struct ChunkStagingTable {
  ChunkIndexEntry* entries;
  int64_t* zeroTails;  // per entry: zero bytes that follow the stored bytes and were not stored
  int32_t count;
  int32_t capacity;
  ChunkLookupTable lookup;
};

// After a paged checkpoint was loaded, the index pages are read from the file on demand.
struct LazyIndexView {
  int64_t rootOffset;  // the root page's chunk record
  int64_t pagesStart;
  uint32_t rootLength;
  uint32_t entryCount;
  ProllyHash rootHash;
  bool on;
  uint32_t pagesRead = 0;  // by lookups since the view was loaded
};

struct ChunkIndex {
  ChunkIndexEntry* entries;  // the eager index, sorted by hash
  int32_t count;
  LazyIndexView lazy;
};

// The last checkpoint the log knows; every root record written after it repeats it as its stamp.
struct CheckpointState {
  int64_t recordOffset;  // "CKP1": the blob's chunk record; "CKP2": the root page's chunk record
  uint32_t size;         // byte length of the blob or of the root page
  int64_t end;           // the next append position after the checkpoint's own root record
  int64_t pagesStart;    // "CKP2": first page record; "CKP1": the blob's record
  uint32_t entryCount;
  ProllyHash rootPageHash;  // "CKP2" only
  uint32_t kind;            // 0, kCheckpointKindFlat or kCheckpointKindPaged
};

struct ChunkWriteBuffer {
  uint8_t* bytes;
  int64_t used;
  int64_t capacity;
};

struct ChunkStore {
  // file
  char* path;  // full path name followed by two zero bytes; ":memory:" for a store in memory
  sqlite3_file* file;
  sqlite3_vfs* vfs;
  sqlite3_vfs* privateMemdb;  // a private in-memory file system this store owns: destroyed on close

  // manifest
  uint32_t indexedChunkCount;
  int64_t indexOffset;
  int64_t indexSize;
  int64_t logStart;

  // root
  ProllyHash rootHash;           // the refs blob as this connection sees it
  ProllyHash committedRootHash;  // rootHash as of the last commit, load or refresh

  // refs
  RefsState refs;
  bool refsLoadFailed;

  // index
  ChunkIndex index;

  // log
  int64_t fileEnd;    // append position of the next batch; 0 while no file exists
  int64_t logLength;  // bytes of the log from logStart up to the last record written
  CheckpointState checkpoint;
  bool logTailClosed;  // the last record is a clean-close marker or checkpoint root
  bool logDamageFound;

  // staging
  ChunkStagingTable pending;  // offsets point into the write buffer
  ChunkStagingTable recent;   // offsets point into the log (record offset + 21)
  int32_t uncommittedLogChunks;
  int64_t drainStart;
  ChunkWriteBuffer writeBuffer;
  int64_t committedBufferLength;  // memory stores: the used length at the last commit
  // kMaxIoPiece bytes that read-ahead reads its windows into, kept: a scan reads one window per
  // leaf run, and a buffer of that size taken from the heap and handed back each time costs more
  // than the read.
  uint8_t* readAheadWindow;

  // flags
  bool readOnly;
  bool moved;
  bool inMemory;
  bool onPrivateMemdb;
  bool fullSync;
  bool syncOff;
  bool logDamaged;
  bool notAStore;
  bool forceReload;
  bool refreshPinned;
  uint32_t reloadCount;

  // lock
  sqlite3_file* lockFile;
  char* lockFileName;
  sqlite3_mutex* mutex;
  int32_t lockDepth;
  // The lock file stays locked between transactions (exclusive locking mode): nobody else can have
  // committed since it was taken, so looking for other writers' commits is skipped.
  bool lockKept;
};

// Frees the memory the store's fields point to (path, index, staging tables, write buffer, refs
// model) and clears those fields. The file, the lock file and the mutex are left to their owner.
void chunkStoreFreeStoreMemory(ChunkStore* store);
