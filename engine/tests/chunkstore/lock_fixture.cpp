/*
 * Builds commits on a store file in the order a writing connection needs: lock and refresh, put
 * the chunks, replace the refs, put them as a blob whose hash becomes the root, commit, unlock.
 * The first error skips the later steps but still reaches the rollback and the unlock.
 */
#include "lock_fixture.h"

#include <cstring>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/chunk_store_ops.h"

std::string commitChunk(const std::string& label) { return "commit object " + label; }

int commitBranches(ChunkStore* writer, const std::vector<std::string>& branches, const std::string& head,
                   const std::vector<std::string>& chunks) {
  int rc = chunkStoreLockAndRefreshChanged(writer, nullptr);
  if (rc != SQLITE_OK) return rc;
  std::vector<std::string> all = chunks;
  all.push_back(commitChunk(head));
  for (const std::string& chunk : all) {
    if (rc == SQLITE_OK) {
      rc = chunkStorePut(writer, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int32_t>(chunk.size()),
                         nullptr);
    }
  }
  std::vector<BranchSpec> specs;
  for (const std::string& name : branches) specs.push_back({name, hashOf(commitChunk(head))});
  // The refs loaded by the refresh are freed first; the assignment alone would leak what they own.
  chunkStoreFreeRefsState(&writer->refs);
  writer->refs = makeRefs(specs);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefsBlob(&writer->refs, &blob, &length);
  if (rc == SQLITE_OK) rc = chunkStorePut(writer, blob, length, &writer->rootHash);
  // Reached on failure too; sqlite3_free accepts the null left when nothing was serialized.
  sqlite3_free(blob);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(writer);
  if (rc != SQLITE_OK) chunkStoreRollback(writer);
  chunkStoreUnlock(writer);
  return rc;
}

int seedStore(const std::string& path, const std::string& head) {
  OpenedStore writer(path);
  if (writer.openResult() != SQLITE_OK) return writer.openResult();
  return commitBranches(writer.get(), {"main"}, head, {"first data of " + head});
}
