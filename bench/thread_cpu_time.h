// The CPU time of the calling thread: its own work, without other threads' or the time a loaded
// machine keeps it waiting.
#pragma once

#include <ctime>

namespace bench {

inline double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace bench
