// The AUTOINCREMENT sequences of the refs model: per SQL table, the largest key issued.
#include <cstring>

#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_operations.h"

int64_t chunkStoreGetSequenceValue(ChunkStore* store, const char* name) {
  if (store == nullptr) return 0;
  const int32_t i = chunkStoreRefsFindSequence(&store->refs, name);
  // A result of 0 does not tell a missing entry from one whose value is 0.
  return i < 0 ? 0 : store->refs.sequences[i].value;
}

int chunkStoreBumpSequence(ChunkStore* store, const char* name, int64_t value) {
  if (store == nullptr || name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindSequence(&refs, name);
  if (i >= 0) {
    // With 7 stored, a bump to 5 keeps 7 and a bump to 9 stores 9. A new entry below takes value
    // as given.
    if (value > refs.sequences[i].value) refs.sequences[i].value = value;
    return SQLITE_OK;
  }
  int rc = chunkStoreRefsGrowByOne(&refs.sequences, refs.sequenceCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // The slot is not counted until name and value are set, so a failed copy adds no sequence.
  ChunkStoreSequence& sequence = refs.sequences[refs.sequenceCount];
  rc = chunkStoreRefsCopyString(name, &sequence.name);
  if (rc != SQLITE_OK) return rc;
  sequence.value = value;
  ++refs.sequenceCount;
  return SQLITE_OK;
}

// *copy is overwritten without being freed, so it must own nothing on entry. The store must not be
// null here.
int chunkStoreCopySequences(const ChunkStore* store, RefsState* copy) {
  *copy = RefsState{};
  const RefsState& refs = store->refs;
  // Needed before the allocation: sqlite3_malloc64 returns null for 0 bytes, which would be taken
  // for SQLITE_NOMEM.
  if (refs.sequenceCount == 0) return SQLITE_OK;
  copy->sequences = static_cast<ChunkStoreSequence*>(
      sqlite3_malloc64(sizeof(ChunkStoreSequence) * static_cast<uint64_t>(refs.sequenceCount)));
  if (copy->sequences == nullptr) return SQLITE_NOMEM;
  for (int32_t i = 0; i < refs.sequenceCount; ++i) {
    ChunkStoreSequence& to = copy->sequences[i];
    to.value = refs.sequences[i].value;
    if (chunkStoreRefsCopyString(refs.sequences[i].name, &to.name) != SQLITE_OK) {
      chunkStoreFreeSequences(copy);
      return SQLITE_NOMEM;
    }
    // The count covers only finished entries, because the rest of the array is uninitialised. If
    // the name at index 2 fails, chunkStoreFreeSequences frees names 0 and 1 and then the array.
    copy->sequenceCount = i + 1;
  }
  return SQLITE_OK;
}

// Ownership moves without allocating, so putting the sequences back cannot fail. *copy must not be
// the store's own model, whose sequences are freed first.
void chunkStoreRestoreSequences(ChunkStore* store, RefsState* copy) {
  chunkStoreFreeSequences(&store->refs);
  store->refs.sequences = copy->sequences;
  store->refs.sequenceCount = copy->sequenceCount;
  copy->sequences = nullptr;
  copy->sequenceCount = 0;
}

void chunkStoreDropSequence(ChunkStore* store, const char* name) {
  if (store == nullptr) return;
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindSequence(&refs, name);
  if (i < 0) return;
  char* freedName = refs.sequences[i].name;
  // Closes the gap and keeps the order. With 4 entries and i = 1, two entries move down; for the
  // last entry, 0 bytes move. The name pointer is saved first because its slot is overwritten.
  std::memmove(&refs.sequences[i], &refs.sequences[i + 1], sizeof(ChunkStoreSequence) * (refs.sequenceCount - i - 1));
  --refs.sequenceCount;
  sqlite3_free(freedName);
}

int chunkStoreRenameSequence(ChunkStore* store, const char* oldName, const char* newName) {
  if (store == nullptr || oldName == nullptr || newName == nullptr) return SQLITE_MISUSE;
  const int32_t i = chunkStoreRefsFindSequence(&store->refs, oldName);
  if (i < 0) return SQLITE_OK;
  char* copy;
  const int rc = chunkStoreRefsCopyString(newName, &copy);
  if (rc != SQLITE_OK) return rc;
  // Freed after the copy, so a failure keeps the old name and newName may point to it.
  sqlite3_free(store->refs.sequences[i].name);
  store->refs.sequences[i].name = copy;
  return SQLITE_OK;
}
