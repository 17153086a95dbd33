/*
 * Reads what the file on disk records, as opposed to what the loaded store holds in memory. The
 * commit record reader is the base: the match check uses it on the record that ends the file, and
 * the branch lookup uses that check to choose its source. On a match the refs blob is read through
 * the store already open, otherwise the file is opened as a second store. Nothing here changes the
 * loaded store's own refs model.
 */
#include "chunkstore/refresh/disk_state.h"

#include <cstring>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

void lookUpBranch(const RefsState& refs, const char* name, ProllyHash* commit, int* found) {
  const int32_t index = name != nullptr ? chunkStoreRefsFindBranch(&refs, name) : -1;
  // A miss leaves found and commit untouched, so found must be 0 beforehand.
  if (index < 0) return;
  *found = 1;
  if (commit != nullptr) *commit = refs.branches[index].commitHash;
}

// The branch as the refs blob at root records it; an all-zero root holds no branches.
int lookUpBranchAtRoot(ChunkStore* store, const ProllyHash& root, const char* name, ProllyHash* commit, int* found) {
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(store, &root, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  RefsState refs;
  rc = chunkStoreDeserializeRefsIntoTemp(&refs, blob, length);
  sqlite3_free(blob);
  if (rc != SQLITE_OK) return rc;
  lookUpBranch(refs, name, commit, found);
  chunkStoreFreeRefsState(&refs);
  return SQLITE_OK;
}

}  // namespace

int chunkStoreReadCommitRecord(ChunkStore* store, int64_t offset, bool validate, ManifestFields* manifest) {
  uint8_t record[kRootRecordSize];
  const int rc = chunkStoreReadAt(store, record, kRootRecordSize, offset);
  if (rc != SQLITE_OK) return rc;
  if (record[0] != kRecordTagRoot) return SQLITE_CORRUPT;
  const uint8_t* body = record + 1;
  // A record copied by an older writer may be sealed without its offset.
  if (chunkStoreManifestHashStateImpl(body, static_cast<uint64_t>(offset), true) != kManifestSealValid &&
      chunkStoreManifestHashStateImpl(body, 0, false) != kManifestSealValid) {
    return SQLITE_CORRUPT;
  }
  if (validate && chunkStoreValidateWalRootManifest(store, body, offset) != SQLITE_OK) return SQLITE_CORRUPT;
  *manifest = manifestDecode(body);
  return SQLITE_OK;
}

bool chunkStoreDiskStateMatchesMemory(ChunkStore* store) {
  if (store->file == nullptr || store->logLength < kRootRecordSize) return false;
  int movedNow = 0;
  // A file control that fails, even because the VFS does not know it, counts as no match, which
  // only sends the branch lookup to the slower open.
  if (store->file->pMethods->xFileControl(store->file, SQLITE_FCNTL_HAS_MOVED, &movedNow) != SQLITE_OK ||
      movedNow != 0) {
    return false;
  }
  int64_t size = 0;
  // With logStart 1000 and logLength 5000 only a size of 6000 matches, so a commit or partial tail
  // appended by another connection fails here before any record is read.
  if (chunkStoreFileSize(store, &size) != SQLITE_OK || size != store->logStart + store->logLength) return false;
  ManifestFields last;
  return chunkStoreReadCommitRecord(store, size - kRootRecordSize, true, &last) == SQLITE_OK &&
         last.rootHash == store->rootHash;
}

int chunkStoreReadDiskBranchTip(ChunkStore* store, const char* name, ProllyHash* commit, int* found) {
  *found = 0;
  // The loaded model may hold edits nobody committed; the disk has the refs of a commit record.
  if (store->inMemory || store->onPrivateMemdb || store->path == nullptr) {
    return lookUpBranchAtRoot(store, store->committedRootHash, name, commit, found);
  }
  if (chunkStoreDiskStateMatchesMemory(store)) return lookUpBranchAtRoot(store, store->rootHash, name, commit, found);
  // A separate store loads the disk's heads into its own model, so the caller's model keeps its
  // uncommitted edits.
  ChunkStore disk{};
  const int rc = chunkStoreOpen(&disk, store->vfs, store->path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB);
  if (rc != SQLITE_OK) return rc;
  lookUpBranch(disk.refs, name, commit, found);
  chunkStoreClose(&disk);
  return SQLITE_OK;
}
