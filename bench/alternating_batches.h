// Runs one batch on our library and the same batch on the reference right after it, once per
// benchmark iteration, so both see the same machine load. The benchmark's time is ours (register it
// with UseManualTime); the counter "ratio" is ours / reference.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

namespace bench {

template <class Batch>
double secondsOf(Batch&& batch) {
  const auto start = std::chrono::steady_clock::now();
  batch();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the total seconds of both sides, for figures beyond the ratio.
template <class Ours, class Reference>
std::pair<double, double> alternateBatches(benchmark::State& state, Ours&& ours, Reference&& reference) {
  double oursSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    const double seconds = secondsOf(ours);
    oursSeconds += seconds;
    referenceSeconds += secondsOf(reference);
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
  return {oursSeconds, referenceSeconds};
}

}  // namespace bench
