// The hashes a walk over the log needs: of every chunk record's body, and of every root record's
// sealed bytes (manifest.h). Most records are small, and hashing them one at a time leaves BLAKE3's
// wide routines mostly idle: asked for one record, the hasher hashes it together with the whole
// records that follow it in the window (blake3_batch.h) and hands the others out as the walk reaches
// them. What the walk skips of them is wasted work, never a wrong answer: a hash is handed out only
// for the record at the same offset, of the same kind and length.
#pragma once

#include <cstdint>
#include <memory>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/log/internal/log_window.h"
#include "chunkstore/manifest/manifest.h"

class LogRecordHasher {
 public:
  // end: the end of the log (absolute), beyond which no record is read.
  LogRecordHasher(LogWindow* window, int64_t end) : window_(window), end_(end) {}

  // BLAKE3 of the body of the chunk record at record (absolute) whose header declares length bytes,
  // the body lying within the log; the walk has just read the header through the window. SQLITE_OK,
  // SQLITE_NOMEM or the read error.
  int bodyHash(int64_t record, uint32_t length, ProllyHash* out);

  // chunkStoreManifestHashStateImpl of the root record at record (absolute), with its offset, for the
  // manifest the walk has just read through the window.
  ManifestSealState sealState(int64_t record, const uint8_t* manifest);

 private:
  static constexpr int32_t kAhead = 256;
  // Root records among them: a window of small commits holds a few dozen.
  static constexpr int32_t kAheadSeals = 64;

  // The slot of the record's hash, hashing ahead from it when it has none; -1 when it cannot get one.
  int32_t slotOf(int64_t record, uint32_t length, bool seal);
  // Hashes the record at record and the whole records after it in the window: chunk bodies of at
  // most BLAKE3_BATCH_INPUT_MAX bytes (longer ones are hashed alone) and root records' sealed bytes.
  void hashAhead(int64_t record);
  int hashAlone(int64_t record, uint32_t length, ProllyHash* out);

  LogWindow* window_;
  const int64_t end_;
  int64_t records_[kAhead];
  uint32_t lengths_[kAhead];
  bool seals_[kAhead];
  const uint8_t* inputs_[kAhead];
  ProllyHash hashes_[kAhead];
  int32_t count_ = 0;
  int32_t next_ = 0;
  // Sealed bytes of the root records ahead; without room, seals are checked one at a time.
  std::unique_ptr<uint8_t[], decltype(&sqlite3_free)> sealed_{nullptr, sqlite3_free};
  bool sealedTried_ = false;
};
