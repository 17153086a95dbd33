// Reads many chunks at once for the walks of garbage collection and its compacted writer. A walk
// visits chunks in hash or graph order, which is random in the file: read one by one, every chunk
// costs two file reads and an allocation. A batch instead reads its chunks in file order, neighbouring
// records together through one window of at most 65536 bytes, into one arena. Every result is what
// chunkStoreGet would give for that hash: the same bytes, the same length-prefix and hash checks, the
// same result code. Chunks outside the file (pending, or a store without file), chunks held with a
// zero tail, large chunks and the chunks of a window whose read fails go through chunkStoreGet itself.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// How much one batch holds: it is full at this many chunks or once its chunks take this many bytes.
struct ChunkBatchSize {
  int32_t slots;
  int64_t bytes;
};

// A walk's chunks lie mostly in file order already: small batches find their neighbours.
constexpr ChunkBatchSize kWalkBatch = {4096, 4 << 20};
// Chunks taken in hash order lie anywhere in the file: a batch must hold a good share of them before
// its chunks come close enough to share windows.
constexpr ChunkBatchSize kHashOrderBatch = {65536, 16 << 20};

class ChunkBatchReader {
 public:
  ChunkBatchReader(ChunkStore* store, ChunkBatchSize size) : store_(store), size_(size) {}
  ~ChunkBatchReader();
  ChunkBatchReader(const ChunkBatchReader&) = delete;
  ChunkBatchReader& operator=(const ChunkBatchReader&) = delete;

  // Allocates the batch's buffers: SQLITE_OK or SQLITE_NOMEM.
  int init();

  // Queues the chunk of this hash as the next slot of the batch; check full() first. Where the chunk
  // lives is looked up now, so a lookup error belongs to the slot.
  void add(const ProllyHash& hash);
  bool full() const;
  int32_t size() const { return count_; }

  // Reads every queued chunk; each chunk's result is kept in its slot.
  void read();

  // The slot's result code; on SQLITE_OK its bytes, valid until clear().
  int get(int32_t slot, const uint8_t** data, int32_t* length) const;

  const ProllyHash& hash(int32_t slot) const;

  // Empties the batch for the next one.
  void clear();

 private:
  struct Slot;

  void readFromFile(int32_t* order, int32_t count);
  // The records order[first, last) all lie within [start, end), at most 65536 bytes.
  void readWindow(const int32_t* order, int32_t first, int32_t last, int64_t start, int64_t end);
  void readAlone(Slot* slot);

  ChunkStore* store_;
  ChunkBatchSize size_;
  Slot* slots_ = nullptr;
  int32_t* order_ = nullptr;
  uint8_t* arena_ = nullptr;
  uint8_t* window_ = nullptr;
  int32_t count_ = 0;
  int64_t arenaUsed_ = 0;
};
