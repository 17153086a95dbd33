// The published 32-bit xxHash. The tree chunker seeds it with the tree level to find chunk
// boundaries; the versioned tables derive synthetic row ids from it.
#pragma once

#include <cstdint>

// XXH32 of length bytes (nothing when length is 0 or below) with the given seed.
uint32_t prollyXXH32(const void* data, int32_t length, uint32_t seed);
