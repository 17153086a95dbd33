/*
 * Answers whether graphs of chunks are whole in a store and whether one commit descends from
 * another. The validating calls end in one walk over reachable chunks, which can be narrowed to
 * the chunks a transfer wrote, while the check after a fetch only looks hashes up. The ancestor
 * search is a separate walk over commits. No state is kept between calls: visited sets, queues and
 * decoded refs belong to one call.
 */
#include "remote/graph_checks.h"

#include <algorithm>

#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/gc_mark.h"
#include "objects/chunk_kinds.h"
#include "objects/commit_object.h"
#include "remote/refs_update_checks.h"
#include "remote/sync_queue.h"

namespace {

bool wasWritten(void* context, const ProllyHash& hash) {
  return prollyHashSetContains(static_cast<const ProllyHashSet*>(context), &hash) != 0;
}

}  // namespace

int remoteValidateGraph(ChunkStore* store, const ProllyHash* roots, int32_t count) {
  return remoteValidateWrittenGraph(store, roots, count, nullptr);
}

int remoteValidateWrittenGraph(ChunkStore* store, const ProllyHash* roots, int32_t count,
                               const ProllyHashSet* written) {
  ProllyHashSet visited{};
  int rc = prollyHashSetInit(&visited, kSyncWalkInitialCapacity);
  if (rc != SQLITE_OK) return rc;
  rc = gcWalkFromRoots(store, roots, count, &visited, written != nullptr ? wasWritten : nullptr,
                       const_cast<ProllyHashSet*>(written), nullptr);
  prollyHashSetFree(&visited);
  // A chunk not found during the walk means a broken graph, so it is reported as corrupt;
  // SQLITE_NOTFOUND stays free for a missing branch in vaskmereValidateRefsTargetGraph.
  return rc == SQLITE_NOTFOUND ? SQLITE_CORRUPT : rc;
}

// Looked up a piece at a time, each piece together (a store opened on a paged index reads each page
// on their paths once), with memory in proportion to the piece.
int remoteCheckReachedChunks(ChunkStore* store, uint32_t reloadsBefore, const ProllyHash* hashes, int32_t count) {
  // A store without a file is looked up each time, whatever its reload count.
  if (store->file != nullptr && store->reloadCount == reloadsBefore) return SQLITE_OK;
  constexpr int32_t kPiece = 4096;
  uint8_t present[kPiece];
  for (int32_t first = 0; first < count; first += kPiece) {
    // 10000 hashes are looked up as 4096, 4096 and 1808.
    const int32_t n = std::min(kPiece, count - first);
    const int rc = chunkStoreChunksPresent(store, hashes + first, n, present);
    if (rc != SQLITE_OK) return rc;
    if (std::find(present, present + n, 0) != present + n) return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

int vaskmereValidateRefsTargetGraph(ChunkStore* store, const uint8_t* blob, int32_t length, const char* branch,
                                    const ProllyHashSet* written) {
  if (blob == nullptr || length < 1) return SQLITE_NOTFOUND;
  RefsState refs{};
  int rc = chunkStoreDeserializeRefsIntoTemp(&refs, blob, length);
  if (rc != SQLITE_OK) return rc;
  // Stands when the branch is null or not in the blob.
  rc = SQLITE_NOTFOUND;
  if (const ChunkStoreBranch* entry = branch != nullptr ? remoteRefsFindBranch(refs, branch) : nullptr) {
    const ProllyHash roots[] = {entry->commitHash, entry->workingSetHash};
    rc = remoteValidateWrittenGraph(store, roots, 2, written);
  }
  chunkStoreFreeRefsState(&refs);
  return rc;
}

int syncIsAncestor(ChunkStore* store, const ProllyHash& ancestor, const ProllyHash& descendant) {
  if (ancestor == descendant) return 1;
  SyncWalk walk;
  if (syncWalkInit(&walk) != SQLITE_OK) return -1;
  int answer = syncWalkQueue(&walk, descendant) == SQLITE_OK ? 0 : -1;
  while (answer == 0 && walk.queue.read < walk.queue.count) {
    const ProllyHash hash = walk.queue.items[walk.queue.read++];
    uint8_t* data = nullptr;
    int32_t length = 0;
    // An unreadable chunk ends the whole search with 0, while one that is not a commit is only
    // passed over.
    if (chunkStoreGet(store, &hash, &data, &length) != SQLITE_OK) break;
    VaskmereCommit commit{};
    const bool decoded = vaskmereClassifyChunk(data, length) == kChunkCommit &&
                         vaskmereCommitDeserialize(data, size_t(length), &commit) == SQLITE_OK;
    sqlite3_free(data);
    if (!decoded) continue;
    for (int32_t i = 0; answer == 0 && i < commit.parentCount; ++i) {
      const ProllyHash& parent = commit.parents[i];
      if (prollyHashIsEmpty(&parent)) continue;
      // Compared before it is queued, so the ancestor itself is never read: with A the parent of B
      // and B the parent of C, asking about A and C ends when B is decoded.
      if (parent == ancestor) {
        answer = 1;
      } else if (syncWalkQueue(&walk, parent) != SQLITE_OK) {
        answer = -1;
      }
    }
    vaskmereCommitClear(&commit);
  }
  syncWalkFree(&walk);
  return answer;
}
