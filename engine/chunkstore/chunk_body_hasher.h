// The hashes of chunk record bodies, as a walk over the log meets them. Most bodies are a few KiB at
// most, and hashing them one at a time leaves BLAKE3's wide routines mostly idle: asked for one record,
// the hasher hashes it together with the whole records that follow it in the window (blake3_batch.h)
// and hands the others out as the walk reaches them. What the walk skips of them is wasted work, never a wrong
// answer: a hash is handed out only for the record at the same offset with the same length.
#pragma once

#include <cstdint>

#include "chunkstore/log_window.h"
#include "chunkstore/prolly_hash.h"

class ChunkBodyHasher {
 public:
  // end: the end of the log (absolute), beyond which no record is read.
  ChunkBodyHasher(LogWindow* window, int64_t end) : window_(window), end_(end) {}

  // BLAKE3 of the body of the chunk record at record (absolute) whose header declares length bytes,
  // the body lying within the log; the walk has just read the header through the window. SQLITE_OK,
  // SQLITE_NOMEM or the read error.
  int hash(int64_t record, uint32_t length, ProllyHash* out);

 private:
  static constexpr int32_t kAhead = 256;

  // Hashes the record at record and the whole records after it in the window, each of at most
  // BLAKE3_BATCH_INPUT_MAX bytes (longer ones are hashed alone when the walk reaches them).
  void hashAhead(int64_t record);
  int hashAlone(int64_t record, uint32_t length, ProllyHash* out);

  LogWindow* window_;
  const int64_t end_;
  int64_t records_[kAhead];
  uint32_t lengths_[kAhead];
  const uint8_t* bodies_[kAhead];
  ProllyHash hashes_[kAhead];
  int32_t count_ = 0;
  int32_t next_ = 0;
};
