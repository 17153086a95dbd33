// Buffers for chunks read ahead by scans. A first pass over a table larger than memory already
// touched fills tens of megabytes of fresh memory one 4 KiB page at a time, and on a virtual machine
// each page's first touch costs more than reading and hashing the chunk in it. After a first block
// of 256 KiB on ordinary pages (all that a process reading ahead only a few windows touches), these
// buffers come from 2 MiB blocks advised for huge pages, so a long pass faults a few times per
// block; a freed buffer goes back to a free list of its size and the next read-ahead reuses it.
// Blocks stay with the process, up to a bound past which buffers come from the SQL engine's
// allocator as before.
#pragma once

#include <cstdint>

// A buffer of at least bytes, or null when the pool is at its bound or out of memory (the caller
// then allocates elsewhere).
uint8_t* chunkBufferAllocate(uint64_t bytes);

// Whether the buffer came from chunkBufferAllocate, and how many bytes it holds.
bool chunkBufferPooled(const void* buffer, uint64_t* capacity);

// Frees a buffer from chunkBufferAllocate or from the SQL engine's allocator; null does nothing.
void chunkBufferFree(void* buffer);
