// The SQL engine's varints: big-endian groups of 7 bits, the high bit set on every byte but the last,
// at most 9 bytes, the ninth contributing all 8 of its bits. Records and sort keys of the engine use them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMaxVarintLength = 9;

// Writes value to out (room for kMaxVarintLength bytes) and returns the number of bytes written.
size_t encodeVarint(uint8_t* out, uint64_t value);

// Number of bytes encodeVarint writes for value.
size_t varintLength(uint64_t value);

// Reads one varint from the available bytes. Returns its length, or 0 when it runs past them.
size_t decodeVarint(const uint8_t* in, size_t available, uint64_t* value);
