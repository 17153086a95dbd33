// Prolly trees over an in-memory chunk store: chunker throughput, flush cost for a single edit,
// scattered edits and a bulk build of 1e6 entries, the pending-edit map, and cursor scans.
// Counters: node writes and new chunk bytes per flush (what one row change costs the store).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prolly/cursor.h"
#include "prolly/mut_map.h"
#include "prolly/mutate.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

// Times the steps an edit takes into a tree: pending edits gather in a ProllyMutMap, and a
// ProllyMutator carries them with a store, a cache and a base root into prollyMutateFlush. Filling
// the map is left out of the flush timings. The big tree's store keeps growing as flushes add
// chunks, but its root is never replaced, so each flush over it starts from the same million
// entries. The chunker, bulk build and map benchmarks work without that tree.
constexpr int64_t kMillion = 1000000;
constexpr int kValueSize = 24;

// 1e6 integer keys 0, 2, 4, ... with 24-byte values, built once and shared by the flush benchmarks.
struct BigTree {
  TreeEnv env;
  ProllyHash root;
  BigTree() {
    std::vector<Entry> entries;
    entries.reserve(kMillion);
    for (int64_t i = 0; i < kMillion; ++i)
      entries.push_back({intKey(2 * i), std::string(kValueSize, char('a' + i % 26)), 0});
    root = env.build(entries, kKeyKindInt);
  }
};

// Built on the first call, so a run filtered to other benchmarks doesn't pay for it. Callers fetch
// it before their timing loop, which keeps the build out of the results.
BigTree& bigTree() {
  static BigTree tree;
  return tree;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void BM_ChunkerBuild(benchmark::State& state) {
  std::vector<Entry> entries;
  int64_t bytes = 0;
  for (int64_t i = 0; i < 200000; ++i) {
    entries.push_back({intKey(i), std::string(size_t(state.range(0)), 'v'), 0});
    // Counts 8 bytes per key plus the value: with 24-byte values one build is 200,000 * 32 =
    // 6,400,000 bytes.
    bytes += 8 + state.range(0);
  }
  for (auto _ : state) {
    // A new environment per iteration means no build finds chunks stored by an earlier one.
    // Setting it up and tearing it down is part of the measured time.
    TreeEnv env;
    benchmark::DoNotOptimize(env.build(entries, kKeyKindInt));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ChunkerBuild)->Arg(24)->Arg(200)->Unit(benchmark::kMillisecond);

// Flushes `edits(rng)` over the 1e6-entry tree, from the same base root every time.
template <typename MakeEdits>
void flushOverBigTree(benchmark::State& state, MakeEdits makeEdits) {
  // Each caller passes its own lambda type and so gets its own instantiation, with its own
  // generator starting from the same seed.
  BigTree& tree = bigTree();
  // Shared across runs, so a repeated run edits other keys instead of rewriting chunks that exist.
  static std::mt19937_64 rng(42);
  ProllyMutMap map;
  prollyMutMapInit(&map, 1, 0);
  // Taken after the tree exists, so the writes of its initial build don't enter the differences
  // reported below.
  const StoreCounts before = tree.env.counts();
  int64_t edits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, a flush would also carry the edits of the iterations before it.
    prollyMutMapClear(&map);
    edits += makeEdits(&map, rng);
    state.ResumeTiming();
    ProllyMutator m{};
    m.store = tree.env.store();
    m.cache = tree.env.cache();
    m.root = tree.root;
    m.edits = &map;
    m.keyFlags = kKeyKindInt;
    if (prollyMutateFlush(&m) != 0) state.SkipWithError("flush failed");
  }
  prollyMutMapFree(&map);
  const StoreCounts after = tree.env.counts();
  double flushes = double(state.iterations());
  state.counters["node_writes_per_flush"] = double(after.puts - before.puts) / flushes;
  state.counters["new_chunk_bytes_per_flush"] = double(after.newBytes - before.newBytes) / flushes;
  // makeEdits returns how many edits it made. Their sum is divided by the measured time, which
  // excludes the paused map filling.
  state.counters["edits_per_s"] = benchmark::Counter(double(edits), benchmark::Counter::kIsRate);
}

void BM_FlushSingleInsertInto1e6(benchmark::State& state) {
  flushOverBigTree(state, [](ProllyMutMap* map, std::mt19937_64& rng) {
    std::string value(kValueSize, 'n');
    // Odd keys are absent from the base tree: a draw of 5 gives key 11, between the stored 10 and
    // 12. A draw of 999,999 gives 1,999,999, past the last stored key.
    prollyMutMapInsert(map, nullptr, 0, int64_t(rng() % kMillion) * 2 + 1, u8(value), kValueSize);
    return 1;
  });
}
BENCHMARK(BM_FlushSingleInsertInto1e6)->Unit(benchmark::kMicrosecond);

void BM_FlushSingleRowReplaceIn1e6(benchmark::State& state) {
  flushOverBigTree(state, [](ProllyMutMap* map, std::mt19937_64& rng) {
    std::string value(kValueSize, 'r');
    // The same draw without the added one lands on a stored key, 5 giving key 10, so the flush
    // replaces an entry and the entry count stays the same.
    prollyMutMapInsert(map, nullptr, 0, int64_t(rng() % kMillion) * 2, u8(value), kValueSize);
    return 1;
  });
}
BENCHMARK(BM_FlushSingleRowReplaceIn1e6)->Unit(benchmark::kMicrosecond);

void BM_Flush1000ScatteredEditsInto1e6(benchmark::State& state) {
  flushOverBigTree(state, [](ProllyMutMap* map, std::mt19937_64& rng) {
    std::string value(kValueSize, 's');
    for (int i = 0; i < 1000; ++i) {
      // Covers stored even keys and absent odd ones alike, so inserts both add and replace, and
      // about half of the deletes name a key the tree doesn't hold. A key may be drawn twice; the
      // returned 1000 counts calls, not distinct keys.
      int64_t key = int64_t(rng() % (2 * kMillion));
      if (rng() % 4 == 0)
        prollyMutMapDelete(map, nullptr, 0, key);
      else
        prollyMutMapInsert(map, nullptr, 0, key, u8(value), kValueSize);
    }
    return 1000;
  });
}
BENCHMARK(BM_Flush1000ScatteredEditsInto1e6)->Unit(benchmark::kMillisecond);

void BM_FlushBulkBuild1e6(benchmark::State& state) {
  std::string value(kValueSize, 'b');
  for (auto _ : state) {
    state.PauseTiming();
    // Each flush gets an empty store, since chunks left by an earlier iteration would be identical
    // to the ones it writes.
    auto env = std::make_unique<TreeEnv>();
    ProllyMutMap map;
    prollyMutMapInit(&map, 1, 0);
    for (int64_t i = 0; i < kMillion; ++i) prollyMutMapInsert(&map, nullptr, 0, i, u8(value), kValueSize);
    state.ResumeTiming();
    ProllyMutator m{};
    m.store = env->store();
    m.cache = env->cache();
    // No root is set here, unlike in flushOverBigTree: the edits alone make up the whole tree.
    m.edits = &map;
    m.keyFlags = kKeyKindInt;
    if (prollyMutateFlush(&m) != 0) state.SkipWithError("flush failed");
    // Releasing a million edits and the store stays outside the timing, as filling the map did.
    state.PauseTiming();
    prollyMutMapFree(&map);
    env.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}
// The iteration count is fixed because the library would otherwise choose it from measured time,
// which leaves out the million inserts before each flush.
BENCHMARK(BM_FlushBulkBuild1e6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MutMapInsertAndSort1e6(benchmark::State& state) {
  std::vector<int64_t> keys(kMillion);
  std::mt19937_64 rng(7);
  // Drawn once before the loop, so every iteration inserts the same keys in the same random order,
  // negative ones included.
  for (int64_t& k : keys) k = int64_t(rng());
  std::string value(kValueSize, 'm');
  for (auto _ : state) {
    ProllyMutMap map;
    prollyMutMapInit(&map, 1, 0);
    for (int64_t k : keys) prollyMutMapInsert(&map, nullptr, 0, k, u8(value), kValueSize);
    // Requested explicitly so that the cost of ordering the entries falls inside the measurement
    // along with the inserts.
    if (ensureOrder(&map) != 0) state.SkipWithError("sort failed");
    state.PauseTiming();
    prollyMutMapFree(&map);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_MutMapInsertAndSort1e6)->Unit(benchmark::kMillisecond);

void BM_CursorScan1e6(benchmark::State& state) {
  BigTree& tree = bigTree();
  int64_t entries = 0;
  for (auto _ : state) {
    ProllyCursor cur;
    // Scans share the big tree's cache with each other and with the flush benchmarks, so an
    // earlier benchmark can affect what is already cached.
    prollyCursorInit(&cur, tree.env.store(), tree.env.cache(), &tree.root, kKeyKindInt, 0);
    int empty = 0;
    prollyCursorFirst(&cur, &empty);
    // The cursor's state alone ends the scan, both after the last entry and on a tree without
    // entries; the empty flag is not read.
    while (cur.state == kCursorOnEntry) {
      benchmark::DoNotOptimize(prollyCursorIntKey(&cur));
      prollyCursorNext(&cur);
      ++entries;
    }
    prollyCursorClose(&cur);
  }
  // The counter already sums over all iterations, so it isn't multiplied by their number as in the
  // benchmarks above.
  state.SetItemsProcessed(entries);
}
BENCHMARK(BM_CursorScan1e6)->Unit(benchmark::kMillisecond);

}  // namespace
