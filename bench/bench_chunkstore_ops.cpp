// Chunk store operations: put and commit of n chunks of 4 KiB against writing and syncing the same
// bytes to a plain file (both on the disk of TMPDIR), gets from each place a chunk can live, and open time against log length.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "store_fixture.h"

#include "disk_dir.h"

namespace {

constexpr int kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
constexpr size_t kChunkSize = 4096;

// Distinct 4 KiB chunks: the counter in the first bytes makes each one new.
class ChunkSource {
 public:
  ChunkSource() : chunk_(kChunkSize, 'c') {}
  const uint8_t* next() {
    const uint64_t n = counter_++;
    std::memcpy(chunk_.data(), &n, sizeof n);
    return reinterpret_cast<const uint8_t*>(chunk_.data());
  }

 private:
  std::string chunk_;
  uint64_t counter_ = 0;
};

void putChunks(ChunkStore* store, ChunkSource* source, int64_t n, std::vector<ProllyHash>* hashes = nullptr) {
  for (int64_t i = 0; i < n; ++i) {
    ProllyHash hash;
    chunkStorePut(store, source->next(), static_cast<int32_t>(kChunkSize), &hash);
    if (hashes != nullptr) hashes->push_back(hash);
  }
}

// range(1) = 1 runs each transaction under the writer lock, as an SQL write transaction does: past
// 64 MiB its chunks drain to the log while it runs. Without it they wait in memory for the commit.
void BM_PutCommit(benchmark::State& state) {
  DiskDir dir("chunkstore-bench-");
  ChunkStore store{};
  chunkStoreOpen(&store, nullptr, dir.file("bench.db").c_str(), kOpenCreate);
  ChunkSource source;
  const bool locked = state.range(1) != 0;
  for (auto _ : state) {
    if (locked && chunkStoreLockAndRefreshChanged(&store, nullptr) != SQLITE_OK) state.SkipWithError("lock failed");
    putChunks(&store, &source, state.range(0));
    if (chunkStoreCommit(&store) != SQLITE_OK) state.SkipWithError("commit failed");
    if (locked) chunkStoreUnlock(&store);
  }
  chunkStoreClose(&store);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_PutCommit)
    ->ArgNames({"chunks", "locked"})
    ->ArgsProduct({{1, 32, 33, 1000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCommit)
    ->ArgNames({"chunks", "locked"})
    ->ArgsProduct({{100000}, {0, 1}})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: the same bytes appended to a plain file and synced once (the store's file is synced
// with fsync as well).
void BM_PlainFileWriteSync(benchmark::State& state) {
  DiskDir dir("chunkstore-bench-");
  const int fd = open(dir.file("plain").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
  ChunkSource source;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (write(fd, source.next(), kChunkSize) != static_cast<ssize_t>(kChunkSize)) state.SkipWithError("write failed");
    }
    fsync(fd);
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_PlainFileWriteSync)->Arg(1)->Arg(32)->Arg(33)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFileWriteSync)->Arg(100000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

enum GetFrom { kPending = 0, kRecent = 1, kEagerIndex = 2, kLazyIndex = 3 };

// Gets among 1,000 chunks that are pending, in the recent table, in the eager index, or behind a
// paged checkpoint read lazily.
void BM_Get(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("bench.db");
  ChunkStore store{};
  chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate);
  ChunkSource source;
  std::vector<ProllyHash> hashes;
  const auto from = static_cast<GetFrom>(state.range(0));
  if (from == kRecent) {
    for (int i = 0; i < 1000 / 32; ++i) {
      putChunks(&store, &source, 32, &hashes);
      chunkStoreCommit(&store);
    }
  } else {
    putChunks(&store, &source, 1000, &hashes);
    if (from != kPending) chunkStoreCommit(&store);
  }
  if (from == kLazyIndex) {
    bool written = false;
    chunkStoreWriteWalCheckpoint(&store, chunkStoreAlignmentUnit(&store), &written);
    chunkStoreClose(&store);
    chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate);
  }
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* data = nullptr;
    int32_t length = 0;
    if (chunkStoreGet(&store, &hashes[i++ % hashes.size()], &data, &length) != SQLITE_OK) state.SkipWithError("get failed");
    sqlite3_free(data);
  }
  chunkStoreClose(&store);
}
BENCHMARK(BM_Get)->ArgName("pending/recent/eager/lazy")->DenseRange(kPending, kLazyIndex);

// Opening a store whose log holds range(0) commits of 10 chunks: range(1) 0 without a checkpoint, 1
// with a checkpoint at its end, 2 with a checkpoint of range(0) commits before them (the open replays
// them, looking each chunk up through the checkpoint's pages).
void BM_Open(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("bench.db");
  ChunkStore store{};
  chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate);
  ChunkSource source;
  const auto commit = [&] {
    for (int64_t i = 0; i < state.range(0); ++i) {
      putChunks(&store, &source, 10);
      chunkStoreCommit(&store);
    }
  };
  const auto checkpoint = [&] {
    bool written = false;
    chunkStoreWriteWalCheckpoint(&store, chunkStoreAlignmentUnit(&store), &written);
  };
  if (state.range(1) == 2) {
    commit();
    checkpoint();
  }
  commit();
  if (state.range(1) == 1) checkpoint();
  chunkStoreClose(&store);
  for (auto _ : state) {
    chunkStoreOpen(&store, nullptr, path.c_str(), kOpenCreate);
    chunkStoreClose(&store);
  }
}
BENCHMARK(BM_Open)->ArgNames({"commits", "checkpoint"})->ArgsProduct({{10, 100, 1000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
