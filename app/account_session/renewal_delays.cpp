#include "app/account_session/renewal_delays.h"

#include <algorithm>
#include <cmath>

namespace pallimer {

double timerDelay(double remaining, double margin) {
  // Without this, NaN would fail both comparisons below and come out of std::max unchanged.
  if (std::isnan(remaining)) return 1;
  const double half = remaining / 2;
  const double delay = half < 1 ? remaining - 1 : half < margin ? half : remaining - margin;
  return std::max(delay, 1.0);
}

std::optional<double> retryDelay(double remaining) {
  // Negated so that NaN, which fails every comparison, returns here too.
  if (!(remaining > 1)) return std::nullopt;
  return std::clamp(remaining - 1, 1.0, 20.0);
}

}  // namespace pallimer
