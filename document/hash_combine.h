// Mixes one more hash into a running hash (the Boost recipe), for the hashes of composite values.
#pragma once

#include <cstddef>

namespace document {

inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace document
