// Read-ahead buffers from huge-page blocks: what the pool takes, that buffers never overlap, that a
// freed buffer is reused for the next of its size, that buffers from the SQL engine's allocator
// pass through the same free, and that a process reading ahead a few windows faults in only what
// it fills.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "chunkstore/read_ahead/chunk_buffers.h"
#include "sqlite3.h"

namespace {

TEST(ChunkBuffers, PoolsNodeSizedBuffersOnly) {
  struct Case {
    uint64_t bytes;
    bool pooled;
  };
  const Case cases[] = {{1, true}, {255, true}, {256, true}, {4104, true}, {16392, true}, {32768, true},
                        {0, false}, {32769, false}, {uint64_t{1} << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t* buffer = chunkBufferAllocate(c.bytes);
    EXPECT_EQ(buffer != nullptr, c.pooled);
    if (buffer == nullptr) continue;
    uint64_t capacity = 0;
    ASSERT_TRUE(chunkBufferPooled(buffer, &capacity));
    EXPECT_GE(capacity, c.bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u) << "nodes are read a word at a time";
    chunkBufferFree(buffer);
  }
}

TEST(ChunkBuffers, BuffersDoNotOverlapAndAreReused) {
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < 600; ++i) {  // more than one 2 MiB block of 4 KiB nodes
    const uint64_t bytes = 4096 + 8 + static_cast<uint64_t>(i % 5) * 700;
    uint8_t* buffer = chunkBufferAllocate(bytes);
    ASSERT_NE(buffer, nullptr);
    uint64_t capacity = 0;
    ASSERT_TRUE(chunkBufferPooled(buffer, &capacity));
    std::memset(buffer, i & 0xff, capacity);
    buffers.push_back(buffer);
  }
  for (size_t i = 0; i < buffers.size(); ++i) {
    uint64_t capacity = 0;
    ASSERT_TRUE(chunkBufferPooled(buffers[i], &capacity));
    for (uint64_t b = 0; b < capacity; ++b) ASSERT_EQ(buffers[i][b], i & 0xff) << "buffer " << i << " byte " << b;
  }
  uint8_t* freed = buffers.back();
  buffers.pop_back();
  chunkBufferFree(freed);
  EXPECT_EQ(chunkBufferAllocate(4096 + 8 + (599 % 5) * 700), freed);
  buffers.push_back(freed);
  for (uint8_t* buffer : buffers) chunkBufferFree(buffer);
}

TEST(ChunkBuffers, EngineAllocationsPassThrough) {
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc(4096));
  ASSERT_NE(buffer, nullptr);
  uint64_t capacity = 0;
  EXPECT_FALSE(chunkBufferPooled(buffer, &capacity));
  EXPECT_FALSE(chunkBufferPooled(nullptr, &capacity));
  chunkBufferFree(buffer);  // to the engine's allocator; a leak or a bad free shows under the sanitizers
  chunkBufferFree(nullptr);
}

int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Two windows of 32 node-sized chunks, in a process whose pool is still empty: the death test's
// "threadsafe" style runs the statement in a fresh process of this test alone.
void fillTwoWindowsAndExit() {
  constexpr int kChunks = 64;
  const int64_t before = residentBytes();
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < kChunks; ++i) {
    uint8_t* buffer = chunkBufferAllocate(3000 + static_cast<uint64_t>(i % 8) * 100);
    if (buffer == nullptr) std::exit(2);
    std::memset(buffer, 1, 3000);
    buffers.push_back(buffer);
  }
  const int64_t grown = residentBytes() - before;
  for (uint8_t* buffer : buffers) chunkBufferFree(buffer);
  std::fprintf(stderr, "resident memory grew by %lld KiB\n", static_cast<long long>(grown >> 10));
  std::exit(grown < (int64_t{1} << 20) ? 0 : 1);
}

TEST(ChunkBuffersDeathTest, AFewWindowsFaultInOnlyThePagesTheyFill) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fillTwoWindowsAndExit(), ::testing::ExitedWithCode(0), "resident memory grew");
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer a pooled buffer read after its free, or past its capacity into the
// unused rest of its block, is reported as it would be for the allocator's own buffers.
TEST(ChunkBuffersDeathTest, TheSanitizerSeesReadsOfFreedAndUnusedPoolMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t* buffer = chunkBufferAllocate(1000);
  ASSERT_NE(buffer, nullptr);
  buffer[999] = 7;
  chunkBufferFree(buffer);
  EXPECT_DEATH({ volatile uint8_t value = buffer[999]; (void)value; }, "use-after-poison");
  uint8_t* fresh = chunkBufferAllocate(32768);
  ASSERT_NE(fresh, nullptr);
  EXPECT_DEATH({ volatile uint8_t value = fresh[32768 + 64]; (void)value; }, "use-after-poison");
  chunkBufferFree(fresh);
}
#endif

}  // namespace
