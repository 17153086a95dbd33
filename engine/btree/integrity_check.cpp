#include "btree/integrity_check.h"

#include <algorithm>
#include <new>

#include "btree/integrity_read_ahead.h"
#include "btree/prolly_btree.h"
#include "btree/versioned_pragmas.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/chunk_kinds.h"

namespace {

constexpr int32_t kVisitedSetExpectedCount = 256;
constexpr int32_t kFirstStackCapacity = 64;
constexpr const char kIntegrityFailedMessage[] = "integrity check failed";

bool limitReached(const IntegrityWalk& walk) {
  return walk.errorLimit > 0 && walk.errorCount >= walk.errorLimit;
}

bool isFinding(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND; }

bool interrupted(const IntegrityWalk& walk) { return walk.db != nullptr && sqlite3_is_interrupted(walk.db); }

// Counts a finding and goes on; any other error ends the walk.
int counted(IntegrityWalk* walk, int rc) {
  if (!isFinding(rc)) return rc;
  walk->errorCount++;
  return SQLITE_OK;
}

// Pushes the hash unless it is empty, the limit is reached, or it was queued as what it is named as
// now; a chunk queued as a node needs no other check.
int queueChunk(IntegrityWalk* walk, const ProllyHash& hash, bool asNode) {
  if (prollyHashIsEmpty(&hash) || limitReached(*walk)) return SQLITE_OK;
  IntegrityVisited& visited = *walk->visited;
  if (prollyHashSetContains(&visited.nodes, &hash)) return SQLITE_OK;
  if (!asNode && prollyHashSetContains(&visited.other, &hash)) return SQLITE_OK;
  int rc = walk->stack.capacity() == 0 ? walk->stack.reserve(kFirstStackCapacity) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = walk->stack.push(IntegrityWalkItem{hash, asNode});
  if (rc != SQLITE_OK) return rc;
  rc = prollyHashSetAdd(asNode ? &visited.nodes : &visited.other, &hash);
  if (rc != SQLITE_OK) walk->stack.truncate(walk->stack.size() - 1);
  return rc;
}

// Checks a chunk's bytes and queues its children. One named as a tree node must be a node: a read of
// its tree parses it as one (which the enumeration of a node's children does too).
int checkChunk(IntegrityWalk* walk, const uint8_t* data, int32_t length, bool asNode) {
  const VaskmereChunkKind kind = vaskmereClassifyChunk(data, length);
  if (asNode && kind != kChunkProllyNode) return SQLITE_CORRUPT;
  walk->childrenAreNodes = kind == kChunkCatalog || kind == kChunkProllyNode;
  return vaskmereEnumerateChunkChildren(data, length, integrityCheckChildCb, walk);
}

// Reads one chunk and checks it; a missing chunk has no children.
int visitChunk(IntegrityWalk* walk, const ProllyHash& hash, bool asNode) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(walk->store, &hash, &data, &length);
  if (rc == SQLITE_OK) {
    rc = checkChunk(walk, data, length, asNode);
    sqlite3_free(data);
  }
  return counted(walk, rc);
}

// The chunks on top of the stack, up to a read-ahead's worth, become the next batch. Read one by one,
// a walk over a long history costs a read and a hash per chunk; a batch is read in file order through
// shared windows and hashed together (integrity_read_ahead.h).
void takeBatch(IntegrityWalk* walk, IntegrityBatch* batch) {
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(walk->stack.size()), kMaxReadAheadChunks);
  for (int32_t i = 0; i < n; ++i) {
    const IntegrityWalkItem& item = walk->stack[walk->stack.size() - 1 - i];
    batch->wanted[i] = item.hash;
    batch->wantedAsNode[i] = item.asNode;
  }
  walk->stack.truncate(walk->stack.size() - n);
  batch->wantedCount = n;
}

// The read-ahead chunk whose hash matched that serves the batch's wanted chunk i, or -1.
int32_t servedBy(const IntegrityBatch& batch, int32_t i) {
  for (int32_t j = 0; j < batch.readCount; ++j) {
    if (batch.read[j].hash == batch.wanted[i] && batch.matches(j)) return j;
  }
  return -1;
}

// Checks the batch's chunks that the read-ahead served and queues their children. Touches no store:
// the next batch may be read meanwhile.
int queueChildren(IntegrityWalk* walk, const IntegrityBatch& batch) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < batch.wantedCount && !limitReached(*walk); ++i) {
    const int32_t j = servedBy(batch, i);
    if (j >= 0) rc = counted(walk, checkChunk(walk, batch.read[j].data, batch.read[j].length, batch.wantedAsNode[i]));
  }
  return rc;
}

// Reads alone what the batch's read-ahead left out or read wrong (a chunk missing, damaged, not in the
// file or too large), which finds and counts what is wrong with it.
int visitLeftOut(IntegrityWalk* walk, const IntegrityBatch& batch) {
  // The read-ahead hands out distinct chunks of those wanted: as many matched as wanted means every
  // one was served (a chunk wanted twice, named both as a node and not, never passes this).
  int32_t matched = 0;
  for (int32_t j = 0; j < batch.readCount; ++j) matched += batch.matches(j) ? 1 : 0;
  if (matched == batch.wantedCount) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < batch.wantedCount && !limitReached(*walk); ++i) {
    if (servedBy(batch, i) >= 0) continue;
    rc = interrupted(*walk) ? SQLITE_INTERRUPT : visitChunk(walk, batch.wanted[i], batch.wantedAsNode[i]);
  }
  return rc;
}

// Walks every root the repository's references name, then the session's merge state.
int walkRepositoryRoots(ProllyBtree* btree, IntegrityWalk* walk) {
  ChunkStore* store = walk->store;
  const RefsState& refs = store->refs;
  int rc = integrityCheckChunkGraph(walk, &store->rootHash, false);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.branches[i].commitHash, false);
    if (rc == SQLITE_OK) rc = integrityCheckChunkGraph(walk, &refs.branches[i].workingSetHash, false);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.tagCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.tags[i].commitHash, false);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.trackingCount; ++i) {
    rc = integrityCheckChunkGraph(walk, &refs.tracking[i].commitHash, false);
  }
  const ProllyWorkingState& work = btree->session.work;
  if (rc == SQLITE_OK && work.mergeActive) rc = integrityCheckChunkGraph(walk, &work.mergeCommit, false);
  if (rc == SQLITE_OK) rc = integrityCheckChunkGraph(walk, &work.conflicts, false);
  return rc;
}

}  // namespace

IntegrityVisited::~IntegrityVisited() {
  prollyHashSetFree(&other);
  prollyHashSetFree(&nodes);
}

int IntegrityVisited::init() {
  const int rc = prollyHashSetInit(&other, kVisitedSetExpectedCount);
  return rc == SQLITE_OK ? prollyHashSetInit(&nodes, kVisitedSetExpectedCount) : rc;
}

int integrityCheckChildCb(void* context, const ProllyHash* child, int32_t /*position*/) {
  auto* walk = static_cast<IntegrityWalk*>(context);
  return queueChunk(walk, *child, walk->childrenAreNodes);
}

int integrityCheckChunkGraph(IntegrityWalk* walk, const ProllyHash* root, bool rootIsNode) {
  int rc = queueChunk(walk, *root, rootIsNode);
  if (rc == SQLITE_OK && walk->readAhead == nullptr) {
    walk->readAhead.reset(new (std::nothrow) IntegrityReadAhead(walk->db));
    if (walk->readAhead == nullptr) rc = SQLITE_NOMEM;
  }
  // Where the graph is wide (a tree read whole), the next batch is read while the current one is
  // hashed and its children queued, and the chunks it left out are read alone once the store is free
  // again. That next batch is taken before the current one's children are queued, which changes the
  // order of the walk but not what it reaches. Along a narrow stretch (a history's chain of commits,
  // a few new nodes each) a batch is all there is to read, and the walk reads it itself: handing it
  // to a thread would cost more than it hides.
  while (rc == SQLITE_OK && !limitReached(*walk)) {
    if (interrupted(*walk)) {
      rc = SQLITE_INTERRUPT;
      break;
    }
    IntegrityReadAhead& ahead = *walk->readAhead;
    IntegrityBatch& current = ahead.current();
    if (current.wantedCount == 0) {
      if (walk->stack.size() == 0) break;
      takeBatch(walk, &current);
      ahead.readCurrent(walk->store);
    }
    if (current.wantedCount == kMaxReadAheadChunks) {
      takeBatch(walk, &ahead.next());
      ahead.startReadNext(walk->store);
    }
    ahead.hashCurrent();
    rc = queueChildren(walk, current);
    ahead.waitRead();
    if (rc == SQLITE_OK) rc = visitLeftOut(walk, current);
    ahead.advance();
  }
  // What an interruption, an error or the limit left read is dropped with the walk.
  if (walk->readAhead != nullptr) {
    walk->readAhead->current().clear();
    walk->readAhead->next().clear();
  }
  walk->stack.truncate(0);
  return rc;
}

namespace {

// The repository walk of vaskmereCheckRepoGraphIntegrity on a walk the caller set up: chunks already
// in its visited set are not walked again, and its findings add to the walk's count.
int checkRepositoryGraph(ProllyBtree* btree, IntegrityWalk* walk) {
  if (walk->store->logDamaged) {
    walk->errorCount++;
    return SQLITE_OK;
  }
  chunkStoreReadWholeIndex(walk->store);
  return walkRepositoryRoots(btree, walk);
}

}  // namespace

int vaskmereCheckRepoGraphIntegrity(Btree* p, int32_t errorLimit, int32_t* errorCount) {
  if (errorCount != nullptr) *errorCount = 0;
  ProllyBtree* btree = vaskmereBtreeIsVersioned(p) ? prollyBtreeOf(p) : nullptr;
  if (btree == nullptr || btree->pStore == nullptr) return SQLITE_OK;
  IntegrityVisited visited;
  int rc = visited.init();
  if (rc != SQLITE_OK) return rc;
  IntegrityWalk walk{p->db, &btree->pStore->chunkStore, &visited, errorLimit, 0, false, {}, {}};
  rc = checkRepositoryGraph(btree, &walk);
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
  // Then the walk over the repository's history looks up nearly every chunk of the store.
  chunkStoreReadWholeIndex(&btree->pStore->chunkStore);
  IntegrityVisited visited;
  int rc = visited.init();
  if (rc != SQLITE_OK) return rc;
  IntegrityWalk walk{p->db, &btree->pStore->chunkStore, &visited, mxErr, 0, false, {}, {}};
  for (int i = 0; i < nRoot && rc == SQLITE_OK && !limitReached(walk); ++i) {
    const TableEntry* table = catFind(&btree->catalog, aRoot[i]);
    if (table != nullptr && !prollyHashIsEmpty(&table->root)) rc = integrityCheckChunkGraph(&walk, &table->root, true);
  }
  // The repository walk reaches the tables' trees again through the working catalog. A table walk
  // without findings read every chunk under them and found it intact, so there is nothing left to
  // find there and the repository walk goes on from it, with its visited set; after a finding, each
  // walk counts what it meets, as both always did.
  const int32_t tableErrors = walk.errorCount;
  int32_t repositoryErrors = 0;
  if (rc == SQLITE_OK && tableErrors == 0) {
    rc = checkRepositoryGraph(btree, &walk);
    repositoryErrors = walk.errorCount;
  } else if (rc == SQLITE_OK) {
    rc = vaskmereCheckRepoGraphIntegrity(p, mxErr, &repositoryErrors);
  }
  if (rc != SQLITE_OK) return rc;
  const int errors = tableErrors + repositoryErrors;
  if (errors == 0) return SQLITE_OK;
  *pzErr = sqlite3_mprintf("%s", kIntegrityFailedMessage);
  if (*pzErr == nullptr) return SQLITE_NOMEM;
  *pnErr = errors;
  return SQLITE_OK;
}
