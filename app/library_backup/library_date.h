// A point in time as the backup records keep it: seconds with a fraction, which may be infinite or
// NaN when a record says so (the record's reader refuses those). Records write it as seconds since
// 2001-01-01 00:00:00 UTC.
#pragma once

#include <chrono>

namespace pallimer {

using LibraryDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// 2001-01-01 00:00:00 UTC, the epoch of the records' dates.
inline constexpr LibraryDate kRecordEpoch{std::chrono::duration<double>(978307200.0)};

inline double secondsSinceRecordEpoch(LibraryDate date) { return (date - kRecordEpoch).count(); }
inline LibraryDate fromSecondsSinceRecordEpoch(double seconds) {
  return kRecordEpoch + std::chrono::duration<double>(seconds);
}

}  // namespace pallimer
