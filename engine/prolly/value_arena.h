// Bump allocation for the values of a pending map's new entries: one block serves hundreds of rows,
// and emptying the map drops whole blocks instead of freeing each value.
#pragma once

#include <cstdint>

struct ProllyValueArena {
  uint8_t* block;  // current block; its first bytes point to the block filled before it
  int32_t used;
  int32_t size;
};

// Room for n bytes, or null when n is too large for the arena or no block could be had: the caller
// then allocates the value on its own.
uint8_t* prollyValueArenaAlloc(ProllyValueArena* arena, int32_t n);

// Frees every block but the current one, which starts over empty.
void prollyValueArenaReset(ProllyValueArena* arena);

void prollyValueArenaFree(ProllyValueArena* arena);
