// The bisection both excerpt cuts share: the largest count of pieces whose candidate still fits,
// when fitting candidates form a prefix of 1..n (a longer candidate never takes less room).
#pragma once

#include <cstddef>
#include <functional>

namespace pallimer {

// The largest k in 0..n with fits(k), checking at most ceil(log2(n + 1)) counts; 0 itself is
// never checked.
inline std::size_t largestFittingCount(std::size_t n, const std::function<bool(std::size_t)>& fits) {
  std::size_t low = 0;
  std::size_t high = n;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace pallimer
