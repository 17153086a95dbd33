// Diff and fast three-way merge of 1e6-entry prolly trees over an in-memory chunk store. The
// counter node_loads is the number of chunks read per operation with a cold node cache: it must
// follow the number of changes times the tree depth, not the size of the trees.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prolly/byte_order.h"
#include "prolly/node.h"
#include "prolly/tree_diff.h"
#include "prolly/tree_merge.h"
#include "sqlite3.h"
#include "tree_env.h"

using namespace prolly;
using namespace prolly_test;

namespace {

constexpr int64_t kMillion = 1000000;

// A one-field record holding the integer in 8 bytes: every row has the same size.
std::string row(int64_t v) {
  std::string r{char(2), char(6)};
  for (int i = 7; i >= 0; --i) r += char(uint64_t(v) >> (8 * i));
  return r;
}

// Keys 0, 2, 4, ...; edits replace, delete or insert (at odd keys) rows at random places in
// [lo, hi) of the key space.
std::vector<Entry> edited(const std::vector<Entry>& base, int changes, double lo, double hi, uint64_t seed) {
  std::map<int64_t, int> edits;  // key index -> 0 replace, 1 delete, 2 insert after
  std::mt19937_64 rng(seed);
  while (int(edits.size()) < changes)
    edits[int64_t(double(kMillion) * lo + double(rng() % uint64_t(double(kMillion) * (hi - lo))))] = int(rng() % 3);
  std::vector<Entry> out;
  out.reserve(base.size() + edits.size());
  auto e = edits.begin();
  for (int64_t i = 0; i < int64_t(base.size()); ++i) {
    const int op = e != edits.end() && e->first == i ? (e++)->second : -1;
    if (op == 0) out.push_back({base[size_t(i)].key, row(-i), 0});
    if (op == 1) continue;
    if (op != 0) out.push_back(base[size_t(i)]);
    if (op == 2) out.push_back({intKey(2 * i + 1), row(i), 0});
  }
  return out;
}

struct Trees {
  TreeEnv env;
  std::vector<Entry> baseEntries;
  ProllyHash base;
  std::map<int, ProllyHash> changed;                        // changes -> tree
  std::map<int, std::pair<ProllyHash, ProllyHash>> sides;  // changes per side -> ours, theirs
  Trees() {
    baseEntries.reserve(kMillion);
    for (int64_t i = 0; i < kMillion; ++i) baseEntries.push_back({intKey(2 * i), row(i), 0});
    base = env.build(baseEntries, kKeyKindInt);
  }
  const ProllyHash& withChanges(int changes) {
    auto it = changed.find(changes);
    if (it == changed.end())
      it = changed.emplace(changes, env.build(edited(baseEntries, changes, 0, 1, 1), kKeyKindInt)).first;
    return it->second;
  }
  // Ours edits the first half of the keys, theirs the second: no conflicts.
  const std::pair<ProllyHash, ProllyHash>& oneSided(int changes) {
    auto it = sides.find(changes);
    if (it == sides.end()) {
      ProllyHash ours = env.build(edited(baseEntries, changes, 0, 0.5, 2), kKeyKindInt);
      ProllyHash theirs = env.build(edited(baseEntries, changes, 0.5, 1, 3), kKeyKindInt);
      it = sides.emplace(changes, std::make_pair(ours, theirs)).first;
    }
    return it->second;
  }
};

Trees& trees() {
  static Trees t;
  return t;
}

// A node cache that starts cold for every run, so that node_loads counts what one run reads.
struct ColdCache {
  ProllyCache cache;
  ColdCache() { prollyCacheInit(&cache, kCacheCapacity, kCacheBuckets); }
  ~ColdCache() { prollyCacheFree(&cache); }
};

void BM_Diff1e6(benchmark::State& state) {
  Trees& t = trees();
  const ProllyHash& to = t.withChanges(int(state.range(0)));
  int64_t loads = 0, changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cold = std::make_unique<ColdCache>();
    const int64_t before = t.env.counts().gets;
    state.ResumeTiming();
    ProllyDiffIter iter;
    prollyDiffIterOpen(&iter, t.env.store(), &cold->cache, &t.base, &to, kKeyKindInt, kKeyKindInt);
    ProllyDiffChange* change = nullptr;
    int rc;
    while ((rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) ++changes;
    prollyDiffIterClose(&iter);
    if (rc != SQLITE_DONE) state.SkipWithError("diff failed");
    state.PauseTiming();
    loads += t.env.counts().gets - before;
    cold.reset();
    state.ResumeTiming();
  }
  const double runs = double(state.iterations());
  state.counters["node_loads"] = double(loads) / runs;
  state.counters["changes"] = double(changes) / runs;
  state.counters["height"] = t.env.height(t.base);
}
BENCHMARK(BM_Diff1e6)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ThreeWayMergeFastOneSided1e6(benchmark::State& state) {
  Trees& t = trees();
  const auto& [ours, theirs] = t.oneSided(int(state.range(0)));
  int64_t loads = 0, writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cold = std::make_unique<ColdCache>();
    const StoreCounts before = t.env.counts();
    state.ResumeTiming();
    ProllyHash root{};
    int merged = 0;
    if (prollyThreeWayMergeFast(t.env.store(), &cold->cache, &t.base, &ours, &theirs, kKeyKindInt, &root, &merged) !=
            SQLITE_OK ||
        merged != 1)
      state.SkipWithError("fast merge did not merge");
    state.PauseTiming();
    const StoreCounts after = t.env.counts();
    loads += after.gets - before.gets;
    writes += after.puts - before.puts;
    cold.reset();
    state.ResumeTiming();
  }
  const double runs = double(state.iterations());
  state.counters["node_loads"] = double(loads) / runs;
  state.counters["node_writes"] = double(writes) / runs;
}
BENCHMARK(BM_ThreeWayMergeFastOneSided1e6)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
