#include "chunkstore/read_ahead/chunk_read_ahead.h"

#include <algorithm>
#include <cstring>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/hashing/blake3_batch.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/read_ahead/chunk_buffers.h"
#include "encoding/little_endian.h"

namespace {

constexpr int64_t kRecordPrefixSize = 4;
// Reading this many bytes between two records costs less than a second read.
constexpr int64_t kMaxWindowGap = 16384;

struct Located {
  ProllyHash hash;
  ChunkIndexEntry entry;  // offset: the length prefix
};

// The chunks that lie whole in the file, short enough to be hashed together, in file order.
int32_t locateInFile(ChunkStore* store, const ProllyHash* hashes, int32_t count, Located* located) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    ChunkLocation at;
    if (chunkStoreLocateChunk(store, &hashes[i], &at) != SQLITE_OK) continue;
    if (at.home != ChunkHome::kRecent && at.home != ChunkHome::kIndex) continue;
    if (at.zeroTail != 0 || at.entry.length > BLAKE3_BATCH_INPUT_MAX) continue;
    located[n++] = Located{hashes[i], at.entry};
  }
  std::sort(located, located + n, [](const Located& a, const Located& b) { return a.entry.offset < b.entry.offset; });
  return n;
}

int64_t recordEnd(const ChunkIndexEntry& entry) { return entry.offset + kRecordPrefixSize + entry.length; }

// How a read-ahead call checks and keeps its chunks.
struct ReadAheadMode {
  bool checkHash;  // else their BLAKE3 is left to the caller
  bool pooled;     // buffers from chunk_buffers.h where it has room, else from the SQL engine's allocator
  const ReadAheadArena* arena;  // windows read into it and chunks left there, instead of buffers of their own
};

// Checks the records located[first, last), read into window from start, and hands out those that pass.
int32_t takeWindow(const Located* located, int32_t first, int32_t last, uint8_t* window, int64_t start,
                   int32_t slack, ReadAheadMode mode, ChunkReadAhead* out) {
  uint8_t* bodies[kMaxReadAheadChunks];
  uint32_t lengths[kMaxReadAheadChunks];
  uint8_t actual[kMaxReadAheadChunks][kProllyHashSize];
  const int32_t n = last - first;
  for (int32_t i = 0; i < n; ++i) {
    bodies[i] = window + (located[first + i].entry.offset - start) + kRecordPrefixSize;
    lengths[i] = located[first + i].entry.length;
  }
  if (mode.checkHash) blake3_hash_batch(bodies, lengths, static_cast<size_t>(n), actual[0], kProllyHashSize);
  int32_t taken = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Located& chunk = located[first + i];
    if (decodeFixed32(bodies[i] - kRecordPrefixSize) != chunk.entry.length) continue;
    if (mode.checkHash && !chunkReadAheadHashMatches(chunk.hash, actual[i])) continue;
    if (mode.arena != nullptr) {
      out[taken++] = ChunkReadAhead{chunk.hash, bodies[i], static_cast<int32_t>(lengths[i])};
      continue;
    }
    const uint64_t bytes = uint64_t{lengths[i]} + static_cast<uint64_t>(slack);
    uint8_t* data = mode.pooled ? chunkBufferAllocate(bytes) : nullptr;
    if (data == nullptr) data = static_cast<uint8_t*>(sqlite3_malloc64(bytes));
    if (data == nullptr) break;
    std::memcpy(data, bodies[i], lengths[i]);
    std::memset(data + lengths[i], 0, static_cast<size_t>(slack));
    out[taken++] = ChunkReadAhead{chunk.hash, data, static_cast<int32_t>(lengths[i])};
  }
  return taken;
}

int32_t readAhead(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack, ReadAheadMode mode,
                  ChunkReadAhead* out) {
  if (store->notAStore || store->logDamaged || store->file == nullptr) return 0;
  Located located[kMaxReadAheadChunks];
  const int32_t n = locateInFile(store, hashes, std::min(count, kMaxReadAheadChunks), located);
  if (n == 0) return 0;
  if (mode.arena == nullptr && store->readAheadWindow == nullptr) {
    store->readAheadWindow = static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece));
    if (store->readAheadWindow == nullptr) return 0;
  }
  int64_t arenaUsed = 0;
  int32_t taken = 0;
  for (int32_t first = 0; first < n;) {
    const int64_t start = located[first].entry.offset;
    int64_t end = recordEnd(located[first].entry);
    int32_t last = first + 1;
    while (last < n && located[last].entry.offset - end <= kMaxWindowGap &&
           std::max(end, recordEnd(located[last].entry)) - start <= kMaxIoPiece) {
      end = std::max(end, recordEnd(located[last].entry));
      ++last;
    }
    uint8_t* window = store->readAheadWindow;
    if (mode.arena != nullptr) {
      const ReadAheadArena& arena = *mode.arena;
      if (arena.stop != nullptr && arena.stop(arena.context)) break;
      if (end - start > arena.capacity - arenaUsed) break;
      window = arena.bytes + arenaUsed;
      arenaUsed += end - start;
    }
    // A window that does not read whole (past the file's end, an I/O error) hands out nothing.
    if (end - start <= kMaxIoPiece && chunkStoreReadAt(store, window, end - start, start) == SQLITE_OK) {
      taken += takeWindow(located, first, last, window, start, slack, mode, out + taken);
    }
    first = last;
  }
  return taken;
}

}  // namespace

int32_t chunkStoreReadAhead(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                            ChunkReadAhead* out) {
  return readAhead(store, hashes, count, slack, ReadAheadMode{true, true, nullptr}, out);
}

int32_t chunkStoreReadAheadAllocated(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                                     ChunkReadAhead* out) {
  return readAhead(store, hashes, count, slack, ReadAheadMode{true, false, nullptr}, out);
}

int32_t chunkStoreReadAheadUnhashed(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                                    ChunkReadAhead* out) {
  return readAhead(store, hashes, count, slack, ReadAheadMode{false, true, nullptr}, out);
}

int32_t chunkStoreReadAheadInto(ChunkStore* store, const ProllyHash* hashes, int32_t count, const ReadAheadArena& arena,
                                ChunkReadAhead* out) {
  return readAhead(store, hashes, count, 0, ReadAheadMode{false, false, &arena}, out);
}

bool chunkReadAheadHashMatches(const ProllyHash& hash, const uint8_t* actual) {
  return std::memcmp(actual, hash.bytes, kProllyHashSize) == 0;
}
