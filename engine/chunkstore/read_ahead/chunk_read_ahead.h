// Reading ahead the chunks a scan will visit next. Read one by one, every chunk that is not cached
// costs two file reads, an allocation and a hash of its own. Here the chunks a caller names are
// located first and read in file order, neighbouring records through one window of at most 65536
// bytes, their bodies hashed together. Every chunk chunkStoreReadAhead hands out passed the checks
// chunkStoreGet makes (its length prefix and its BLAKE3); one that fails them, or that this path does
// not serve, is left out, so that its own chunkStoreGet reads it and reports what it finds.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

struct ChunkReadAhead {
  ProllyHash hash;
  uint8_t* data;  // the chunk, then `slack` zero bytes; the caller's to free with chunkBufferFree
  int32_t length;
};

// The most chunks one call takes.
constexpr int32_t kMaxReadAheadChunks = 64;

// Reads those of the count (at most kMaxReadAheadChunks) chunks that lie in the store's file, whole,
// into out; returns how many it read. Nothing is an error here: reading ahead is a hint.
int32_t chunkStoreReadAhead(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                            ChunkReadAhead* out);

// As chunkStoreReadAhead, but every chunk's buffer comes from the SQL engine's allocator (sqlite3_free),
// for a caller that hands the chunks on to code that frees them so: copying them out of pooled buffers
// again would cost more than the fresh pages the pool spares.
int32_t chunkStoreReadAheadAllocated(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                                     ChunkReadAhead* out);

// As chunkStoreReadAhead, but the chunks' BLAKE3 is not checked: the caller hashes each one's
// `length` bytes (on another thread, say) and must drop every chunk whose hash does not match
// (chunkReadAheadHashMatches) before anything reads it.
int32_t chunkStoreReadAheadUnhashed(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                                    ChunkReadAhead* out);

// Where chunkStoreReadAheadInto reads: windows go into `bytes` one after another, and `stop` (when
// given) is asked before each window whether to end the read there.
struct ReadAheadArena {
  uint8_t* bytes;
  int64_t capacity;
  bool (*stop)(void* context);
  void* context;
};

// As chunkStoreReadAheadUnhashed, but each chunk handed out points into the arena, where its window
// was read: no copy and no buffer per chunk, and nothing to free (the chunks live until the arena is
// read into again). Chunks whose window does not fit in what is left of the arena, or that come after
// a stop, are left out.
int32_t chunkStoreReadAheadInto(ChunkStore* store, const ProllyHash* hashes, int32_t count, const ReadAheadArena& arena,
                                ChunkReadAhead* out);

// Whether `actual`, the first kProllyHashSize bytes of BLAKE3 over a chunk's bytes, is its hash.
bool chunkReadAheadHashMatches(const ProllyHash& hash, const uint8_t* actual);
