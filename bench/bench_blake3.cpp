// BLAKE3 throughput through the chunk-address entry point.
#include <benchmark/benchmark.h>

#include <vector>

#include "chunkstore/hashing/blake3_oneshot.h"

// Hashes one buffer of 64 bytes to 1 MiB per iteration into 20 bytes of output; the buffer is
// filled before the loop, so its setup stays out of the throughput.
static void BM_Blake3Address(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA5);
  uint8_t out[20];
  for (auto _ : state) {
    blake3_hash_oneshot(data.data(), data.size(), out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Address)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
