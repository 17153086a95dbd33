// Chunk store speed: addresses with and without zero tails, index search with and without the
// first-byte window, replay per megabyte of log, and writing a checkpoint of a million entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/store/internal/store_load.h"
#include "store_fixture.h"
#include "support/memory_file.h"

namespace {

// A leaf whose stored bytes are followed by zeros it does not store (range(0) bytes in all).
void BM_AddressMaterialisedZeros(benchmark::State& state) {
  // Only the first 1024 bytes are non-zero, so this buffer has the same content that
  // BM_AddressZeroTail describes as stored bytes plus a tail length.
  std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 0);
  std::fill(chunk.begin(), chunk.begin() + 1024, 0xA5);
  ProllyHash out;
  for (auto _ : state) {
    prollyHashCompute(chunk.data(), chunk.size(), &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AddressMaterialisedZeros)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// Addresses the same content without building the zeros: at 65536 it passes 1024 stored bytes and
// a tail of 64512. The byte rate still counts the whole range, so it compares directly with the
// materialised case.
void BM_AddressZeroTail(benchmark::State& state) {
  std::vector<uint8_t> stored(1024, 0xA5);
  ProllyHash out;
  for (auto _ : state) {
    prollyHashComputeZeroTail(stored.data(), 1024, state.range(0) - 1024, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AddressZeroTail)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// Returns n entries with random hashes in ascending hash order. The fixed seed gives the same
// index on every run, and the shared offset and zero length are fillers that a search by hash does
// not need.
std::vector<ChunkIndexEntry> randomIndex(int64_t n) {
  std::vector<ChunkIndexEntry> entries(static_cast<size_t>(n));
  std::mt19937_64 rng(42);
  for (auto& e : entries) {
    for (auto& b : e.hash.bytes) b = static_cast<uint8_t>(rng());
    e.offset = 168;
    e.length = 0;
  }
  // Both searches in BM_IndexSearch rely on this order; unsorted entries would make lower_bound's
  // result meaningless.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
  return entries;
}

// range(0): entries; range(1): 1 searches with chunkStoreSearchIndex (window from 4096 entries on), 0 with a
// plain binary search over the whole array.
void BM_IndexSearch(benchmark::State& state) {
  const std::vector<ChunkIndexEntry> entries = randomIndex(state.range(0));
  const auto n = static_cast<int32_t>(entries.size());
  std::mt19937 rng(7);
  size_t i = 0;
  std::vector<int32_t> order(4096);
  // Positions are drawn before the timing, so the loop pays for no random numbers. Each one names
  // an existing entry, so only successful lookups are measured.
  for (auto& o : order) o = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
  for (auto _ : state) {
    // The mask wraps i over the 4096 positions (4096 & 4095 is 0), so the size of order must stay
    // a power of two and match it.
    const ProllyHash& hash = entries[static_cast<size_t>(order[i++ & 4095])].hash;
    if (state.range(1)) {
      benchmark::DoNotOptimize(chunkStoreSearchIndex(entries.data(), n, &hash));
    } else {
      ChunkIndexEntry probe{hash, 0, 0};
      benchmark::DoNotOptimize(std::lower_bound(entries.begin(), entries.end(), probe, [](const auto& a, const auto& b) {
        return prollyHashCompare(a.hash, b.hash) < 0;
      }));
    }
  }
}
BENCHMARK(BM_IndexSearch)->ArgsProduct({{1000, 1000000, 10000000}, {0, 1}});

// Opening a store whose log holds range(0) MiB of 4 KiB chunks in commits of 64 chunks.
void BM_ReplayPerMiB(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("db");
  {
    // The inner scope destroys the writer before the timed loop opens the same path.
    StoreOnFile writer(path);
    // 256 chunks of 4 KiB make one MiB, so an argument of 16 gives 4096 chunks in 64 commits.
    const int64_t chunks = state.range(0) * 256;
    for (int64_t first = 0; first < chunks; first += 64) {
      std::vector<std::string> batch;
      // The fill byte repeats every 256 chunks, so the decimal suffix is what keeps chunks 0 and
      // 256 distinct.
      for (int64_t i = first; i < first + 64; ++i) batch.push_back(std::string(4096, static_cast<char>(i)) + std::to_string(i));
      RefsState refs = makeRefs({{"main", hashOf(std::to_string(first))}});
      appendCommit(writer.get(), batch, refs);
      chunkStoreFreeRefsState(&refs);
    }
  }
  for (auto _ : state) {
    // A new store each time makes the load start from nothing; setting it up and tearing it down
    // is timed too.
    StoreOnFile reader(path);
    if (chunkStoreLoadStoreFile(reader.get()) != SQLITE_OK) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}
BENCHMARK(BM_ReplayPerMiB)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_CheckpointWrite(benchmark::State& state) {
  const std::vector<ChunkIndexEntry> entries = randomIndex(state.range(0));
  MemoryFile file(nullptr, 0);
  ChunkStore store{};
  store.file = file.file();
  store.logStart = 168;
  store.rootHash = hashOf("root");
  // The table must have room for all entries before the copies below write into its arrays
  // directly.
  chunkStoreGrowRecent(&store, static_cast<int32_t>(entries.size()));
  std::copy(entries.begin(), entries.end(), store.recent.entries);
  std::fill(store.recent.zeroTails, store.recent.zeroTails + entries.size(), 0);
  store.recent.count = static_cast<int32_t>(entries.size());
  for (auto _ : state) {
    // Rewinding the file end and forgetting the last checkpoint gives each iteration the same
    // starting state, instead of appending after the previous one.
    store.fileEnd = 4096;
    store.checkpoint = CheckpointState{};
    bool written = false;
    if (chunkStoreWriteWalCheckpoint(&store, 1, &written) != SQLITE_OK) state.SkipWithError("checkpoint failed");
  }
  // The file belongs to the local MemoryFile, so the store lets go of it before its own memory is
  // freed.
  store.file = nullptr;
  chunkStoreFreeStoreMemory(&store);
}
BENCHMARK(BM_CheckpointWrite)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
