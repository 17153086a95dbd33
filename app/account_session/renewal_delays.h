// How long the renewal timer waits, from the API session's remaining lifetime r in seconds (NaN
// when it cannot be told) and the margin it renews ahead of expiry (30 s):
//   timerDelay: r - 1 when r/2 < 1, r/2 when r/2 < margin, r - margin otherwise; at least 1 s,
//               NaN as 1 s. 3600 -> 3570, 59 -> 29.5, 0 -> 1.
//   retryDelay: after a transient failure, r - 1 clamped to 1..20 s; nothing when r <= 1 (or
//               NaN). 100 -> 20, 10 -> 9.
#pragma once

#include <optional>

namespace pallimer {

double timerDelay(double remaining, double margin);
std::optional<double> retryDelay(double remaining);

}  // namespace pallimer
