// Reading ahead into an arena of the caller's: the chunks handed out point into it, unhashed, and
// what does not fit, or comes after the caller said stop, is left out for the caller to read alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "store_fixture.h"

namespace {

// Two small chunks, a large one that is never asked for (so that the two lie in windows apart), and
// two small ones after it, committed to a file.
class ReadAheadInto : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(writer.openResult(), SQLITE_OK);
    chunks = {std::string(3000, 'a'), std::string(2000, 'b'), std::string(40000, 'c'), std::string(1000, 'd'),
              std::string(500, 'e')};
    for (const std::string& chunk : chunks) hashes.push_back(hashOf(chunk));
    wanted = {hashes[4], hashes[0], hashes[3], hashes[1]};
    RefsState refs = makeRefs({{"main", hashes[0]}});
    const int rc = appendCommit(writer.get(), chunks, refs);
    chunkStoreFreeRefsState(&refs);
    ASSERT_EQ(rc, SQLITE_OK);
  }

  // Reads `wanted` into an arena of capacity bytes; stopAfter: windows read before the stop.
  std::vector<ChunkReadAhead> read(int64_t capacity, int stopAfter = -1) {
    arena.assign(static_cast<size_t>(capacity), 0);
    struct Windows {
      int read;
      int stopAfter;
    } windows{0, stopAfter};
    const ReadAheadArena into{arena.data(), capacity,
                              [](void* context) {
                                auto* w = static_cast<Windows*>(context);
                                return w->stopAfter >= 0 && w->read++ >= w->stopAfter;
                              },
                              &windows};
    ChunkReadAhead out[kMaxReadAheadChunks];
    const int32_t n = chunkStoreReadAheadInto(writer.get(), wanted.data(), static_cast<int32_t>(wanted.size()), into, out);
    return std::vector<ChunkReadAhead>(out, out + n);
  }

  bool inArena(const ChunkReadAhead& chunk) const {
    return chunk.data >= arena.data() && chunk.data + chunk.length <= arena.data() + arena.size();
  }

  TempDir dir;
  StoreOnFile writer{dir.file("db")};
  std::vector<std::string> chunks;
  std::vector<ProllyHash> hashes;
  std::vector<ProllyHash> wanted;
  std::vector<uint8_t> arena;
};

TEST_F(ReadAheadInto, HandsOutChunksInFileOrderWhereTheirWindowsWereRead) {
  const std::vector<ChunkReadAhead> got = read(1 << 20);
  ASSERT_EQ(got.size(), 4u);
  const int expected[] = {0, 1, 3, 4};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& chunk = chunks[static_cast<size_t>(expected[i])];
    EXPECT_TRUE(got[i].hash == hashes[static_cast<size_t>(expected[i])]);
    ASSERT_EQ(got[i].length, static_cast<int32_t>(chunk.size()));
    EXPECT_TRUE(inArena(got[i]));
    EXPECT_EQ(std::memcmp(got[i].data, chunk.data(), chunk.size()), 0);
  }
  EXPECT_LT(got[1].data - got[0].data, 8192) << "neighbours share a window";
}

TEST_F(ReadAheadInto, LeavesOutWhatDoesNotFitOrComesAfterAStop) {
  struct Case {
    const char* name;
    int64_t capacity;
    int stopAfter;
    size_t handedOut;
  };
  const Case cases[] = {
      {"room for the first window only", 6000, -1, 2},
      {"no room for any window", 1000, -1, 0},
      {"stopped before the first window", 1 << 20, 0, 0},
      {"stopped after the first window", 1 << 20, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChunkReadAhead> got = read(c.capacity, c.stopAfter);
    ASSERT_EQ(got.size(), c.handedOut);
    for (const ChunkReadAhead& chunk : got) {
      EXPECT_TRUE(inArena(chunk));
      EXPECT_TRUE(chunk.hash == hashes[0] || chunk.hash == hashes[1]);
    }
  }
}

}  // namespace
