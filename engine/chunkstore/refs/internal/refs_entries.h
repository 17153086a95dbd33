// The pieces every edit of a refs model array shares: growth by one slot, string copies, name
// comparison and removal by moving the last entry in. Lookups of entries by their key.
#pragma once

#include <cstdint>
#include <cstring>

#include "chunkstore/refs/refs_model.h"
#include "sqlite3.h"

// No array of the refs model may reach this many bytes.
constexpr int64_t kMaxRefsArrayBytes = int64_t{1} << 31;

// Reallocates the array to count + 1 entries and zeroes the new last slot. An array that would reach
// kMaxRefsArrayBytes gives tooBigCode; a failed reallocation SQLITE_NOMEM with the array unchanged. A
// slot grown for an add that then fails stays unused until the next add reuses it.
template <typename Entry>
int chunkStoreRefsGrowByOne(Entry** array, int32_t count, int tooBigCode) {
  const int64_t bytes = (int64_t{count} + 1) * static_cast<int64_t>(sizeof(Entry));
  if (bytes >= kMaxRefsArrayBytes) return tooBigCode;
  auto* grown = static_cast<Entry*>(sqlite3_realloc64(*array, static_cast<uint64_t>(bytes)));
  if (grown == nullptr) return SQLITE_NOMEM;
  std::memset(&grown[count], 0, sizeof(Entry));
  *array = grown;
  return SQLITE_OK;
}

// Takes entry i out by moving the last entry into its slot (its strings are the caller's to free).
template <typename Entry>
void chunkStoreRefsRemoveByMovingLast(Entry* array, int32_t* count, int32_t i) {
  array[i] = array[*count - 1];
  --*count;
}

// A NUL-terminated copy from the SQL engine's allocator; null stays null. SQLITE_NOMEM.
int chunkStoreRefsCopyString(const char* s, char** out);

// Byte-for-byte equality where two nulls are equal and a null never equals a string.
bool chunkStoreRefsSameString(const char* a, const char* b);

// Free the strings one entry owns.
void chunkStoreRefsFreeBranchEntry(ChunkStoreBranch* branch);
void chunkStoreRefsFreeTagEntry(ChunkStoreTag* tag);
void chunkStoreRefsFreeRemoteEntry(ChunkStoreRemote* remote);
void chunkStoreRefsFreeTrackingEntry(ChunkStoreTracking* tracking);

// Entry number of the entry with that key, or -1 (also for a null name; tracking compares both parts
// null-aware).
int32_t chunkStoreRefsFindBranch(const RefsState* refs, const char* name);
int32_t chunkStoreRefsFindTag(const RefsState* refs, const char* name);
int32_t chunkStoreRefsFindRemote(const RefsState* refs, const char* name);
int32_t chunkStoreRefsFindTracking(const RefsState* refs, const char* remoteName, const char* branchName);
int32_t chunkStoreRefsFindSequence(const RefsState* refs, const char* name);
