// BLAKE3 of a read-ahead's worth of chunks at once (blake3_hash_batch), as the integrity walk and
// the log replay hash them: 64 inputs of range(0) bytes, beside the same inputs one at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chunkstore/hashing/blake3_batch.h"
#include "chunkstore/hashing/blake3_oneshot.h"

namespace {

// Hashes the same 64 equal-length buffers in one batch call or in 64 single calls, both counting
// every buffer's bytes per iteration, so the two throughputs compare directly at each size.
constexpr size_t kInputs = 64;

// The pointers lead into data's own buffer, so data must not grow once they are taken, and a copy
// would still point into the original.
struct Inputs {
  explicit Inputs(size_t length) : data(kInputs * length), lengths(kInputs, static_cast<uint32_t>(length)) {
    // i * 31 alone repeats every 256 bytes, which would make all 1024-byte inputs equal; with i /
    // 997 added, input 1 starts with 1 where input 0 starts with 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 997);
    for (size_t i = 0; i < kInputs; ++i) pointers.push_back(data.data() + i * length);
  }
  std::vector<uint8_t> data;
  std::vector<uint32_t> lengths;
  std::vector<const uint8_t*> pointers;
};

void BM_Blake3Batch(benchmark::State& state) {
  const Inputs inputs(static_cast<size_t>(state.range(0)));
  uint8_t outputs[kInputs * 20];
  for (auto _ : state) {
    blake3_hash_batch(inputs.pointers.data(), inputs.lengths.data(), kInputs, outputs, 20);
    benchmark::DoNotOptimize(outputs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputs.data.size()));
}
BENCHMARK(BM_Blake3Batch)->Arg(1024)->Arg(2000)->Arg(4096)->Arg(4500)->Arg(16384);

void BM_Blake3OneAtATime(benchmark::State& state) {
  const Inputs inputs(static_cast<size_t>(state.range(0)));
  uint8_t outputs[kInputs * 20];
  for (auto _ : state) {
    for (size_t i = 0; i < kInputs; ++i) {
      // Each digest gets its own 20 bytes: input 63 fills 1260 to 1279, the end of outputs.
      blake3_hash_oneshot(inputs.pointers[i], inputs.lengths[i], outputs + i * 20, 20);
    }
    benchmark::DoNotOptimize(outputs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputs.data.size()));
}
BENCHMARK(BM_Blake3OneAtATime)->Arg(1024)->Arg(2000)->Arg(4096)->Arg(4500)->Arg(16384);

}  // namespace
