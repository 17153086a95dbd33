#include "prolly/value_arena.h"

#include <cstring>

#include "sqlite3.h"

namespace {

constexpr int32_t kBlockSize = 65536;
constexpr int32_t kLink = sizeof(uint8_t*);
// Larger values are allocated on their own, so that a block never wastes more than this at its end.
constexpr int32_t kMaxArenaValue = 1024;

uint8_t* previousBlock(const uint8_t* block) {
  uint8_t* previous = nullptr;
  std::memcpy(&previous, block, sizeof previous);
  return previous;
}

// Frees the chain of blocks that starts at block.
void freeChain(uint8_t* block) {
  while (block != nullptr) {
    uint8_t* previous = previousBlock(block);
    sqlite3_free(block);
    block = previous;
  }
}

}  // namespace

uint8_t* prollyValueArenaAlloc(ProllyValueArena* arena, int32_t n) {
  if (n < 1 || n > kMaxArenaValue) return nullptr;
  if (arena->block == nullptr || arena->size - arena->used < n) {
    auto* block = static_cast<uint8_t*>(sqlite3_malloc(kBlockSize));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &arena->block, sizeof arena->block);
    arena->block = block;
    arena->used = kLink;
    arena->size = kBlockSize;
  }
  uint8_t* bytes = arena->block + arena->used;
  arena->used += n;
  return bytes;
}

void prollyValueArenaReset(ProllyValueArena* arena) {
  if (arena->block == nullptr) return;
  freeChain(previousBlock(arena->block));
  std::memset(arena->block, 0, kLink);
  arena->used = kLink;
}

void prollyValueArenaFree(ProllyValueArena* arena) {
  freeChain(arena->block);
  *arena = ProllyValueArena{};
}
