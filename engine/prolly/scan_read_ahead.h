// The read-ahead of a forward scan that reads each row once (the table scan of an index build). The
// scan reads its next leaves while it works through the ones it has, and their BLAKE3 is computed
// on a thread of its own (LeafHasher) instead of the scan's. A leaf read this way stays outside the
// cache, where nothing can parse it, until the scan reaches it: then the thread is waited for and
// only the leaves whose hash matches are cached; the others are dropped, so that the scan's own load
// reads such a leaf again and reports the corruption before any row of it is used.
#pragma once

#include <cstdint>

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "prolly/cache.h"
#include "prolly/node.h"
#include "prolly/node_io.h"

class LeafHasher;

class ScanReadAhead {
 public:
  // Null when no thread can be started.
  static ScanReadAhead* start();

  // Waits for the thread and frees the leaves it was given.
  ~ScanReadAhead();

  ScanReadAhead(const ScanReadAhead&) = delete;
  ScanReadAhead& operator=(const ScanReadAhead&) = delete;

  // Whether the chunk was read ahead and is not cached yet.
  bool holds(const ProllyHash& hash) const;

  // Waits for the thread, caches the chunks whose hash matches (passing) and frees the others.
  void settle(ProllyCache* cache);

  // Reads the chunks (at most kReadAheadChildren, none held) and hands them to the thread. Chunks held
  // before are dropped.
  void read(ChunkStore* store, const ProllyHash* wanted, int32_t count);

 private:
  ScanReadAhead() = default;
  void drop();

  LeafHasher* hasher_ = nullptr;
  int32_t count_ = 0;
  ChunkReadAhead chunks_[prolly::kReadAheadChildren];
  const uint8_t* inputs_[prolly::kReadAheadChildren];
  uint32_t lengths_[prolly::kReadAheadChildren];
  uint8_t actual_[prolly::kReadAheadChildren][kProllyHashSize];
};

// Before a forward scan that reads each row once loads the child at `from` of a level-1 node: when
// it is not cached, it is taken from the leaves read ahead or read now with a few after it, checked
// on the scan's thread, and the next leaves of the node (at most `most`, up to kReadAheadChildren)
// are read ahead for the thread to check. *ahead is started on first need; without a thread every
// leaf is read and checked as other scans do.
void scanReadAheadBefore(ScanReadAhead** ahead, ChunkStore* store, ProllyCache* cache, const ProllyNode* node,
                         int from, int32_t most);
