// The chunks the integrity walk reads together, and the threads that read and hash them. A walk over
// a long history reads and hashes the whole file; on the walk's thread alone that is a read, a copy
// and BLAKE3 for chunk after chunk, and BLAKE3 takes most of it. Here a batch's windows are read (in
// file order, unhashed) into an arena of the batch's own, where its chunks stay until the batch is
// read into again, and the walk's next batch is read on a thread of its own while the batch before it
// is hashed on a few hashing threads and the walk's own; only then are the chunks whose hash matched
// parsed for their children. Two batches, each of at most kBatchArenaSize bytes, are held at once;
// the threads start when a walk first has a batch large enough to share (a small check never does).
// An interruption of the walk's connection ends a read between two windows.
#pragma once

#include <cstdint>
#include <memory>

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "chunkstore/store/chunk_store.h"

class JobThread;
class LeafHasher;

struct IntegrityBatch {
  ProllyHash wanted[kMaxReadAheadChunks];
  bool wantedAsNode[kMaxReadAheadChunks];  // the walk's: whether wanted[i] was named as a tree node
  int32_t wantedCount = 0;
  ChunkReadAhead read[kMaxReadAheadChunks];  // those of wanted read ahead, in file order, unchecked
  int32_t readCount = 0;
  const uint8_t* inputs[kMaxReadAheadChunks];
  uint32_t lengths[kMaxReadAheadChunks];
  uint8_t actual[kMaxReadAheadChunks * kProllyHashSize];  // BLAKE3 of read[i] at i * kProllyHashSize, once hashed
  uint8_t* arena = nullptr;  // where read[i].data point

  // Whether read[i]'s hash matched, once hashed: only then may anything parse it.
  bool matches(int32_t i) const { return chunkReadAheadHashMatches(read[i].hash, actual + i * kProllyHashSize); }

  // Forgets the batch; its arena is kept for the next one.
  void clear() { wantedCount = readCount = 0; }
};

class IntegrityReadAhead {
 public:
  static constexpr int32_t kMaxHashers = 3;
  // A batch's windows: 64 chunks of 4 KiB in a few windows take about a quarter of it. Chunks whose
  // windows do not fit are left out, and the walk reads them alone.
  static constexpr int64_t kBatchArenaSize = int64_t{1} << 20;

  // db: the connection whose interruption ends a read; null for none.
  explicit IntegrityReadAhead(sqlite3* db);
  // Waits for the read in hand and frees both arenas.
  ~IntegrityReadAhead();

  IntegrityReadAhead(const IntegrityReadAhead&) = delete;
  IntegrityReadAhead& operator=(const IntegrityReadAhead&) = delete;

  IntegrityBatch& current() { return *current_; }
  IntegrityBatch& next() { return *next_; }

  // Reads the current batch's chunks here, when it wants more than one: there is nothing to read
  // them beside.
  void readCurrent(ChunkStore* store);

  // Reads the next batch's chunks, when it wants more than one, on the reader's thread where one can
  // be started (else here): the caller leaves the store alone until waitRead() returns.
  void startReadNext(ChunkStore* store);
  void waitRead();

  // Hashes the current batch's chunks, split by their bytes over the hashing threads and this one.
  void hashCurrent();

  // The next batch becomes the current one; the current one, cleared, the next.
  void advance();

 private:
  static int readNext(void* readAhead);
  // Whether the batch is to be read ahead; its arena is made here, on the walk's thread.
  static bool readable(IntegrityBatch* batch);
  void readBatch(ChunkStore* store, IntegrityBatch* batch);

  sqlite3* db_;
  IntegrityBatch batches_[2];
  IntegrityBatch* current_ = &batches_[0];
  IntegrityBatch* next_ = &batches_[1];
  ChunkStore* store_ = nullptr;  // of the read in hand
  bool reading_ = false;         // on the reader's thread
  bool readerTried_ = false;
  bool hashersTried_ = false;
  int32_t hasherCount_ = 0;
  // Last: their destruction waits for the work in hand, which touches the batches above.
  std::unique_ptr<LeafHasher> hashers_[kMaxHashers];
  std::unique_ptr<JobThread> reader_;
};
