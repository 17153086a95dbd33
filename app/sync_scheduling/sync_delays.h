// The controller's fixed delays, in milliseconds of the monotonic clock.
#pragma once

#include <algorithm>
#include <chrono>

namespace pallimer {

// After the attempt-th consecutive failed activation (from 1): 2, 4, 8, 16, 32, then 60 seconds.
inline std::chrono::milliseconds syncRetryDelay(int attempt) {
  const int exponent = std::min(attempt, 6);
  return std::min(std::chrono::milliseconds(1000 << exponent), std::chrono::milliseconds(60000));
}

// Between head checks after attempts consecutive failed reads (0 to 4): 30, 60, 120, 240, 300 s.
inline std::chrono::milliseconds headCheckDelay(int attempts) {
  const int exponent = std::clamp(attempts, 0, 4);
  return std::min(std::chrono::milliseconds(30000 << exponent), std::chrono::milliseconds(300000));
}

inline constexpr int kMaximumHeadCheckAttempts = 4;

}  // namespace pallimer
