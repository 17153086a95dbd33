#include "prolly/weibull_table.h"

#include <atomic>
#include <cmath>

namespace prolly {

namespace {

constexpr int kEmpty = 0;
constexpr int kFilling = 1;
constexpr int kReady = 2;

double aWeibull[kWeibullEntries];
std::atomic<int> initState{kEmpty};

// Written exactly this way so every machine computes the same doubles.
void fill() {
  for (int i = 0; i < kWeibullEntries; ++i) {
    double y = i * 0.000244140625;
    double t = (-y) * ((y * y) * y);
    aWeibull[i] = -std::expm1(t);
  }
}

}  // namespace

const double* weibullTable() {
  if (initState.load(std::memory_order_acquire) == kReady) return aWeibull;
  int expected = kEmpty;
  if (initState.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
    fill();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    initState.store(kReady, std::memory_order_release);
  } else {
    while (initState.load(std::memory_order_acquire) != kReady) {
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  return aWeibull;
}

}  // namespace prolly
