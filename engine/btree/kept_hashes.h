// Hashes a command in progress keeps to put the connection back as it was if it fails (the tables
// and session it saved before changing anything): a collection keeps their chunks as it keeps the
// connection's session, so a collection that runs while the command waits on others cannot take
// them from under it.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Registered for its lifetime, on the calling connection's thread; the hashes are borrowed and must
// outlive it.
class ProllyKeptHashes {
 public:
  ProllyKeptHashes(sqlite3* db, const ChunkStore* store, const ProllyHash* hashes, int32_t count);
  ~ProllyKeptHashes();
  ProllyKeptHashes(const ProllyKeptHashes&) = delete;
  ProllyKeptHashes& operator=(const ProllyKeptHashes&) = delete;

  // Calls the callback with every hash kept for the connection on that store; the first non-zero
  // callback result is returned.
  static int forEach(sqlite3* db, const ChunkStore* store, int (*callback)(void*, const ProllyHash*), void* context);

 private:
  sqlite3* db_;
  const ChunkStore* store_;
  const ProllyHash* hashes_;
  int32_t count_;
  ProllyKeptHashes* next_ = nullptr;
};
