#include "btree/integrity_check.h"

#include <algorithm>

#include "btree/prolly_btree.h"
#include "chunkstore/chunk_buffers.h"
#include "chunkstore/chunk_read_ahead.h"
#include "btree/versioned_pragmas.h"
#include "chunkstore/chunk_store_ops.h"
#include "gc/chunk_kinds.h"

namespace {

constexpr int32_t kVisitedSetExpectedCount = 256;
constexpr int32_t kFirstStackCapacity = 64;
constexpr const char kIntegrityFailedMessage[] = "integrity check failed";

bool limitReached(const IntegrityWalk& walk) {
  return walk.errorLimit > 0 && walk.errorCount >= walk.errorLimit;
}

bool isFinding(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND; }

// Counts a finding and goes on; any other error ends the walk.
int counted(IntegrityWalk* walk, int rc) {
  if (!isFinding(rc)) return rc;
  walk->errorCount++;
  return SQLITE_OK;
}

// Reads one chunk and queues its children; a missing chunk has none.
int visitChunk(IntegrityWalk* walk, const ProllyHash& hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(walk->store, &hash, &data, &length);
  if (rc == SQLITE_OK) {
    rc = vaskmereEnumerateChunkChildren(data, length, integrityCheckChildCb, walk);
    sqlite3_free(data);
  }
  return counted(walk, rc);
}

// Visits the chunks on top of the stack, up to a read-ahead's worth. Read one by one, a walk over a
// long history costs a read and a hash per chunk; the read-ahead reads them in file order through
// shared windows and hashes them together. What it leaves out (a chunk missing, damaged, not in the
// file or too large) is read alone, which finds and counts what is wrong with it.
int visitBatch(IntegrityWalk* walk) {
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(walk->stack.size()), kMaxReadAheadChunks);
  ProllyHash batch[kMaxReadAheadChunks];
  for (int32_t i = 0; i < n; ++i) batch[i] = walk->stack[walk->stack.size() - 1 - i];
  walk->stack.truncate(walk->stack.size() - n);
  ChunkReadAhead read[kMaxReadAheadChunks];
  const int32_t got = n > 1 ? chunkStoreReadAhead(walk->store, batch, n, 0, read) : 0;
  bool served[kMaxReadAheadChunks] = {};
  int rc = SQLITE_OK;
  for (int32_t j = 0; j < got; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      if (!served[i] && batch[i] == read[j].hash) {
        served[i] = true;
        break;
      }
    }
    if (rc == SQLITE_OK && !limitReached(*walk)) {
      rc = counted(walk, vaskmereEnumerateChunkChildren(read[j].data, read[j].length, integrityCheckChildCb, walk));
    }
    chunkBufferFree(read[j].data);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < n && !limitReached(*walk); ++i) {
    if (!served[i]) rc = visitChunk(walk, batch[i]);
  }
  return rc;
}

// Walks every root the repository's references name, then the session's merge state.
int walkRepositoryRoots(ProllyBtree* btree, IntegrityWalk* walk) {
  ChunkStore* store = walk->store;
  const RefsState& refs = store->refs;
  int rc = integrityCheckChunkGraph(walk, &store->rootHash);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.branches[i].commitHash);
    if (rc == SQLITE_OK) rc = integrityCheckChunkGraph(walk, &refs.branches[i].workingSetHash);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.tagCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.tags[i].commitHash);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.trackingCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.tracking[i].commitHash);
  }
  const ProllyWorkingState& work = btree->session.work;
  if (rc == SQLITE_OK && work.mergeActive) rc = integrityCheckChunkGraph(walk, &work.mergeCommit);
  if (rc == SQLITE_OK) rc = integrityCheckChunkGraph(walk, &work.conflicts);
  return rc;
}

}  // namespace

int integrityCheckChildCb(void* context, const ProllyHash* child, int32_t /*position*/) {
  auto* walk = static_cast<IntegrityWalk*>(context);
  if (prollyHashIsEmpty(child) || limitReached(*walk) || prollyHashSetContains(walk->visited, child)) {
    return SQLITE_OK;
  }
  int rc = walk->stack.capacity() == 0 ? walk->stack.reserve(kFirstStackCapacity) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = walk->stack.push(*child);
  if (rc != SQLITE_OK) return rc;
  rc = prollyHashSetAdd(walk->visited, child);
  if (rc != SQLITE_OK) walk->stack.truncate(walk->stack.size() - 1);
  return rc;
}

int integrityCheckChunkGraph(IntegrityWalk* walk, const ProllyHash* root) {
  int rc = integrityCheckChildCb(walk, root, 0);
  while (rc == SQLITE_OK && walk->stack.size() > 0) {
    if (limitReached(*walk)) break;
    if (walk->db != nullptr && sqlite3_is_interrupted(walk->db)) {
      rc = SQLITE_INTERRUPT;
      break;
    }
    rc = visitBatch(walk);
  }
  // Such a walk looks up most of the store's chunks: once it has read as many index pages as the
  // index holds, the index is read into memory whole.
  chunkStoreSettleIndex(walk->store);
  walk->stack.truncate(0);
  return rc;
}

int vaskmereCheckRepoGraphIntegrity(Btree* p, int32_t errorLimit, int32_t* errorCount) {
  if (errorCount != nullptr) *errorCount = 0;
  ProllyBtree* btree = vaskmereBtreeIsVersioned(p) ? prollyBtreeOf(p) : nullptr;
  if (btree == nullptr || btree->pStore == nullptr) return SQLITE_OK;
  ChunkStore* store = &btree->pStore->chunkStore;
  if (store->logDamaged) {
    if (errorCount != nullptr) *errorCount = 1;
    return SQLITE_OK;
  }
  ProllyHashSet visited{};
  int rc = prollyHashSetInit(&visited, kVisitedSetExpectedCount);
  if (rc != SQLITE_OK) return rc;
  IntegrityWalk walk{p->db, store, &visited, errorLimit, 0, {}};
  rc = walkRepositoryRoots(btree, &walk);
  prollyHashSetFree(&visited);
  if (errorCount != nullptr) *errorCount = walk.errorCount;
  return rc;
}

int vaskmereBtreeIsVersioned(Btree* p) { return p != nullptr && p->pOps == &prollyBtreeOps; }

int vaskmereIntegrityCheckVersioned(Btree* p, const Pgno* aRoot, Mem* aCnt, int nRoot, int mxErr, int* pnErr,
                                    char** pzErr) {
  *pnErr = 0;
  *pzErr = nullptr;
  ProllyBtree* btree = prollyBtreeOf(p);
  for (int i = 0; i < nRoot; ++i) sqlite3VdbeMemSetInt64(&aCnt[i], 0);
  if (btree->pStore == nullptr) return SQLITE_OK;
  ProllyHashSet visited{};
  int rc = prollyHashSetInit(&visited, kVisitedSetExpectedCount);
  if (rc != SQLITE_OK) return rc;
  IntegrityWalk walk{p->db, &btree->pStore->chunkStore, &visited, mxErr, 0, {}};
  for (int i = 0; i < nRoot && rc == SQLITE_OK && !limitReached(walk); ++i) {
    const TableEntry* table = catFind(&btree->catalog, aRoot[i]);
    if (table != nullptr && !prollyHashIsEmpty(&table->root)) rc = integrityCheckChunkGraph(&walk, &table->root);
  }
  prollyHashSetFree(&visited);
  if (rc != SQLITE_OK) return rc;
  int32_t repositoryErrors = 0;
  rc = vaskmereCheckRepoGraphIntegrity(p, mxErr, &repositoryErrors);
  if (rc != SQLITE_OK) return rc;
  const int errors = walk.errorCount + repositoryErrors;
  if (errors == 0) return SQLITE_OK;
  *pzErr = sqlite3_mprintf("%s", kIntegrityFailedMessage);
  if (*pzErr == nullptr) return SQLITE_NOMEM;
  *pnErr = errors;
  return SQLITE_OK;
}
