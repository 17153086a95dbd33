// The chunker's boundary probabilities: entry i is F(i) = 1 - exp(-(i/4096)^4), the cumulative
// Weibull distribution of scale 4096 bytes and shape 4, for i = 0 to 16384. The table decides
// where nodes end and therefore every root hash: it is part of the file format.
#pragma once

namespace prolly {

constexpr int kWeibullEntries = 16385;

// The table, filled once per process on first use (safe to call from several threads at once).
const double* weibullTable();

}  // namespace prolly
