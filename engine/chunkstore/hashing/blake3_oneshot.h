// One call in front of the BLAKE3 library: chunk addresses are the first 20 bytes of this output.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Writes the first outputLength bytes of BLAKE3 (unkeyed hash mode) of the data; more than 32 bytes
// come from BLAKE3's extended output.
void blake3_hash_oneshot(const void* data, uint64_t length, uint8_t* output, size_t outputLength);

}
