// The chunker's boundary probabilities: entry i is F(i) = 1 - exp(-(i/4096)^4), the cumulative
// Weibull distribution of scale 4096 bytes and shape 4, for i = 0 to 16384. The table decides
// where nodes end and therefore every root hash: it is part of the file format.
#pragma once

namespace prolly {

constexpr int kWeibullEntries = 16385;

// The table: each entry is F(i) rounded to the nearest double.
const double* weibullTable();

}  // namespace prolly
