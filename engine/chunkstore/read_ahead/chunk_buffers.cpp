#include "chunkstore/read_ahead/chunk_buffers.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "chunkstore/memory/huge_pages.h"
#include "sqlite3.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Carved buffers would hide overruns and reuse after free from the address sanitizer: what no
// buffer holds is poisoned, and a freed buffer all but the link of its free list.
#define CHUNK_BUFFER_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define CHUNK_BUFFER_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define CHUNK_BUFFER_POISON(address, size) ((void)(address), (void)(size))
#define CHUNK_BUFFER_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr uint64_t kHugeBlockSize = uint64_t{2} << 20;
// The first block is on ordinary pages, each faulted in when the first buffer carved from it is
// filled: a process that reads ahead a few windows (a short range, a small table) touches only what
// it uses instead of zeroing a whole huge page. Blocks after it are huge-page ones.
constexpr uint64_t kFirstBlockSize = uint64_t{256} << 10;
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kGranule = 256;            // buffer sizes are rounded up to this
constexpr uint64_t kLargestPooled = 32768;    // a node with its slack fits; larger buffers go elsewhere
constexpr int kSizeClasses = static_cast<int>(kLargestPooled / kGranule);
constexpr int kMaxBlocks = 64;                // about 128 MiB of buffers at most
constexpr uint64_t kHeader = 16;              // the size class, kept before each buffer
static_assert(kHeader + kLargestPooled <= kFirstBlockSize);

struct Block {
  uint8_t* base;
  uint64_t size;
};

struct Pool {
  std::mutex mutex;
  Block blocks[kMaxBlocks] = {};
  int blockCount = 0;
  uint64_t used = 0;  // of the last block
  void* freeLists[kSizeClasses] = {};
};

Pool& pool() {
  static Pool instance;
  return instance;
}

bool inBlock(const Pool& p, const void* buffer) {
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  for (int i = 0; i < p.blockCount; ++i) {
    const auto base = reinterpret_cast<uintptr_t>(p.blocks[i].base);
    if (address >= base && address < base + p.blocks[i].size) return true;
  }
  return false;
}

// Adds the pool's next block; false at the pool's bound or out of memory.
bool addBlock(Pool& p) {
  if (p.blockCount == kMaxBlocks) return false;
  const bool huge = p.blockCount > 0;
  const uint64_t size = huge ? kHugeBlockSize : kFirstBlockSize;
  void* block = nullptr;
  if (posix_memalign(&block, huge ? kHugeBlockSize : kPageSize, size) != 0) return false;
  if (huge) chunkStoreAdviseHugePages(block, size);
  CHUNK_BUFFER_POISON(block, size);
  p.blocks[p.blockCount++] = Block{static_cast<uint8_t*>(block), size};
  p.used = 0;
  return true;
}

int sizeClassOf(const void* buffer) {
  int32_t sizeClass = 0;
  std::memcpy(&sizeClass, static_cast<const uint8_t*>(buffer) - kHeader, sizeof sizeClass);
  return sizeClass;
}

}  // namespace

uint8_t* chunkBufferAllocate(uint64_t bytes) {
  if (bytes == 0 || bytes > kLargestPooled) return nullptr;
  const int sizeClass = static_cast<int>((bytes + kGranule - 1) / kGranule) - 1;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  const uint64_t capacity = static_cast<uint64_t>(sizeClass + 1) * kGranule;
  if (void* reused = p.freeLists[sizeClass]) {
    std::memcpy(&p.freeLists[sizeClass], reused, sizeof(void*));
    CHUNK_BUFFER_UNPOISON(reused, capacity);
    return static_cast<uint8_t*>(reused);
  }
  const uint64_t slot = kHeader + capacity;
  if ((p.blockCount == 0 || p.used + slot > p.blocks[p.blockCount - 1].size) && !addBlock(p)) return nullptr;
  uint8_t* buffer = p.blocks[p.blockCount - 1].base + p.used + kHeader;
  p.used += slot;
  CHUNK_BUFFER_UNPOISON(buffer - kHeader, kHeader + capacity);
  const int32_t stored = sizeClass;
  std::memcpy(buffer - kHeader, &stored, sizeof stored);
  return buffer;
}

bool chunkBufferPooled(const void* buffer, uint64_t* capacity) {
  if (buffer == nullptr) return false;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!inBlock(p, buffer)) return false;
  *capacity = static_cast<uint64_t>(sizeClassOf(buffer) + 1) * kGranule;
  return true;
}

void chunkBufferFree(void* buffer) {
  if (buffer == nullptr) return;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (inBlock(p, buffer)) {
      const int sizeClass = sizeClassOf(buffer);
      const uint64_t capacity = static_cast<uint64_t>(sizeClass + 1) * kGranule;
      CHUNK_BUFFER_POISON(static_cast<uint8_t*>(buffer) + sizeof(void*), capacity - sizeof(void*));
      std::memcpy(buffer, &p.freeLists[sizeClass], sizeof(void*));
      p.freeLists[sizeClass] = buffer;
      return;
    }
  }
  sqlite3_free(buffer);
}
