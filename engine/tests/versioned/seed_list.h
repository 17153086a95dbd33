// The seeds a randomised test runs: its fixed set in CI, or by hand the seeds that the environment
// variable PALLIMER_DIFFERENTIAL_SEEDS names, as a count ("3000": seeds 1 to 3000) or a range
// ("1200-1300"), so that a long run and the reproduction of one failing seed need no edit.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace versioned {

inline std::vector<unsigned> differentialSeeds(std::vector<unsigned> fixed) {
  const char* text = std::getenv("PALLIMER_DIFFERENTIAL_SEEDS");
  if (text == nullptr || *text == '\0') return fixed;
  const std::string value = text;
  const size_t dash = value.find('-');
  const unsigned long first = dash == std::string::npos ? 1 : std::strtoul(value.c_str(), nullptr, 10);
  const unsigned long last = std::strtoul(value.c_str() + (dash == std::string::npos ? 0 : dash + 1), nullptr, 10);
  std::vector<unsigned> seeds;
  for (unsigned long seed = first; seed <= last; ++seed) seeds.push_back(static_cast<unsigned>(seed));
  return seeds.empty() ? fixed : seeds;
}

}  // namespace versioned
