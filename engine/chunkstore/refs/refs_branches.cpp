// The default branch and the branches of the refs model.
#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_operations.h"

// Whether a branch of this name exists is not checked here. chunkStoreSerializeRefs refuses a
// model whose default names none of its branches, so add the branch before storing.
int chunkStoreSetDefaultBranch(ChunkStore* store, const char* name) {
  char* copy;
  const int rc = chunkStoreRefsCopyString(name, &copy);
  if (rc != SQLITE_OK) return rc;
  // Freed only once the copy exists: a failed copy keeps the old default, and name may even be the
  // store's current string.
  sqlite3_free(store->refs.defaultBranch);
  store->refs.defaultBranch = copy;
  return SQLITE_OK;
}

int chunkStoreFindBranch(ChunkStore* store, const char* name, ProllyHash* commit) {
  const int32_t i = chunkStoreRefsFindBranch(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // A null commit asks only whether the branch exists.
  if (commit != nullptr) *commit = store->refs.branches[i].commitHash;
  return SQLITE_OK;
}

int chunkStoreAddBranch(ChunkStore* store, const char* name, const ProllyHash* commit) {
  if (name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  if (chunkStoreRefsFindBranch(&refs, name) >= 0) return SQLITE_ERROR;
  int rc = chunkStoreRefsGrowByOne(&refs.branches, refs.branchCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // Taken after the growth, which may replace the array. The slot lies past the counted entries,
  // so a failed name copy leaves the model unchanged. With 2 branches, slot 2 is filled and only
  // then does the count become 3.
  ChunkStoreBranch& branch = refs.branches[refs.branchCount];
  rc = chunkStoreRefsCopyString(name, &branch.name);
  if (rc != SQLITE_OK) return rc;
  branch.commitHash = *commit;
  branch.workingSetHash = ProllyHash{};
  ++refs.branchCount;
  return SQLITE_OK;
}

int chunkStoreUpdateBranch(ChunkStore* store, const char* name, const ProllyHash* commit) {
  const int32_t i = chunkStoreRefsFindBranch(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  store->refs.branches[i].commitHash = *commit;
  return SQLITE_OK;
}

int chunkStoreDeleteBranch(ChunkStore* store, const char* name) {
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindBranch(&refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // The move overwrites slot i, so the entry is copied out first to keep its name for freeing.
  // Deleting the first of main, dev, test leaves test, dev.
  ChunkStoreBranch removed = refs.branches[i];
  chunkStoreRefsRemoveByMovingLast(refs.branches, &refs.branchCount, i);
  chunkStoreRefsFreeBranchEntry(&removed);
  return SQLITE_OK;
}

// Unlike commit in chunkStoreFindBranch, workingSet is written on both paths and must not be null.
int chunkStoreGetBranchWorkingSet(ChunkStore* store, const char* name, ProllyHash* workingSet) {
  const int32_t i = chunkStoreRefsFindBranch(&store->refs, name);
  if (i < 0) {
    *workingSet = ProllyHash{};
    return SQLITE_NOTFOUND;
  }
  *workingSet = store->refs.branches[i].workingSetHash;
  return SQLITE_OK;
}

int chunkStoreSetBranchWorkingSet(ChunkStore* store, const char* name, const ProllyHash* workingSet) {
  const int32_t i = chunkStoreRefsFindBranch(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  store->refs.branches[i].workingSetHash = *workingSet;
  return SQLITE_OK;
}
