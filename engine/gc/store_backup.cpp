/*
 * Copies one chunk store over another behind SQLite's backup handle. Init checks both ends,
 * records their handles, paths and file systems in one object and links it into a process-wide
 * list, which deserialization consults before it replaces a database. A step checks the
 * destination again, locks the source store and then the destination store, and either builds a
 * fresh memory store or writes a temporary file and renames it into place. Afterwards the
 * destination connection is made to drop what it remembers of the old content. Finish unlinks the
 * object, reports the stored error and frees it, so the handle is dead from then on.
 */
#include "gc/store_backup.h"

#include <mutex>

#include "btree/prolly_btree.h"
#include "chunkstore/file/replace_file.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/store/store_copy.h"
#include "gc/store_image.h"

namespace {

constexpr int kCopyBlock = 65536;
// The exclusive flag makes the open fail when the file already exists, so copyIntoFile deletes a
// leftover of the same name first.
constexpr int kTemporaryFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_MAIN_DB;
const char* const kLegacyMessage = "cannot backup between a legacy SQLite database and a vaskmere database";

// Marks a store backup: its first word, where SQLite's own object holds a connection pointer.
const int kStoreBackupTag = 0;

struct StoreBackup {
  // Must stay the first member: vaskmereBackupOwns reads this word before it knows which kind of
  // object it was given. The tag's address is compared, not its value.
  const int* tag;
  sqlite3* sourceDb;
  sqlite3* destDb;
  // Both btrees are borrowed, as found at init. The destination may be replaced before a step, so
  // checkDestination compares this pointer with what the name finds now.
  Btree* source;
  Btree* dest;
  char* destName;
  char* sourcePath;  // with two terminating zero bytes; null for a store kept in memory
  // Null for a destination kept in memory, which is also how checkDestination notices that the
  // destination has changed kind since init.
  char* destPath;
  sqlite3_vfs* sourceVfs;
  sqlite3_vfs* destVfs;
  bool done;
  int rc;  // sticky error
  // Link in the running list, guarded by runningMutex.
  StoreBackup* next;
};

// Guards the list head and its links. The connections' mutexes are not enough, because backups of
// unrelated connections share this one list.
std::mutex runningMutex;
StoreBackup* running = nullptr;

StoreBackup* storeBackupOf(sqlite3_backup* backup) { return reinterpret_cast<StoreBackup*>(backup); }

ChunkStore* chunksOf(Btree* handle) {
  ProllyStore* store = prollyStoreOfBtree(handle);
  return store != nullptr ? &store->chunkStore : nullptr;
}

// A destination in memory gets a fresh memory store; one on a private in-memory file system counts
// as in memory too (its image cannot be replaced by rename).
bool keptInMemory(const ChunkStore* store) { return store->inMemory || store->onPrivateMemdb; }
// A store on a private in-memory file system that has a path passes both this test and
// keptInMemory: as a source it is read through its VFS, as a destination it is replaced in memory.
bool backedByFile(const ChunkStore* store) { return !store->inMemory && store->path != nullptr; }

// The btree of a schema name, "main" always naming the first.
Btree* findBtree(sqlite3* db, const char* name) {
  const int iDb = sqlite3FindDbName(db, name != nullptr ? name : "main");
  return iDb >= 0 ? db->aDb[iDb].pBt : nullptr;
}

// Raises the error on the connection: the message (followed by the name when given), or the code's own.
int fail(sqlite3* db, int rc, const char* message = nullptr, const char* name = nullptr) {
  if (message == nullptr) {
    sqlite3Error(db, rc);
  } else if (name != nullptr) {
    sqlite3ErrorWithMsg(db, rc, "%s %s", message, name);
  } else {
    sqlite3ErrorWithMsg(db, rc, "%s", message);
  }
  return rc;
}

sqlite3_backup* refuse(sqlite3* dest, int rc, const char* message = nullptr) {
  fail(dest, rc, message);
  return nullptr;
}

// Also serves a half-built object: init zeroes the memory, and sqlite3_free ignores null.
void freeBackup(StoreBackup* b) {
  sqlite3_free(b->destName);
  sqlite3_free(b->sourcePath);
  sqlite3_free(b->destPath);
  sqlite3_free(b);
}

// Whether the two stores are the same file: rc receives an error of the comparison.
bool sameStoreFile(ChunkStore* a, ChunkStore* b, int* rc) {
  // Identity is the only test that can match stores without a file; all others need two paths to
  // compare.
  if (a == b) return true;
  if (!backedByFile(a) || !backedByFile(b)) return false;
  int error = SQLITE_OK;
  const bool same = vaskmereBackupSameFile(a->vfs, a->path, b->vfs, b->path, &error) != 0;
  // Written only on an error, so callers must start rc at SQLITE_OK and look at it before they
  // trust the result.
  if (error != SQLITE_OK) *rc = error == SQLITE_IOERR_NOMEM ? SQLITE_NOMEM : error;
  return same;
}

// The checks of init that step repeats, with the error raised on the destination connection.
int checkDestination(StoreBackup* b, ChunkStore* source) {
  sqlite3* db = b->destDb;
  Btree* dest = findBtree(db, b->destName);
  // The slot may hold another btree by now; deserialization, for one, is held off only while its
  // database is the source of a backup. The recorded pointer is compared before anything is read
  // through it.
  if (dest != b->dest) return fail(db, SQLITE_ERROR, "unknown database", b->destName);
  ChunkStore* destStore = chunksOf(dest);
  if (source == nullptr || destStore == nullptr) return fail(db, SQLITE_ERROR, kLegacyMessage);
  if (!backedByFile(destStore) && !keptInMemory(destStore)) {
    return fail(db, SQLITE_ERROR, "destination database is not backed by a file");
  }
  if (destStore->readOnly) return fail(db, SQLITE_READONLY);
  const bool wasInMemory = b->destPath == nullptr;
  int error = SQLITE_OK;
  // The destination must still be of the same kind, and if it is a file, still the file whose path
  // init recorded.
  if (wasInMemory != keptInMemory(destStore) ||
      (!wasInMemory && !vaskmereBackupSameFile(b->destVfs, b->destPath, destStore->vfs, destStore->path, &error))) {
    return fail(db, SQLITE_ERROR, "unknown database", b->destName);
  }
  if (sqlite3BtreeTxnState(dest) != SQLITE_TXN_NONE) return fail(db, SQLITE_ERROR, "destination database is in use");
  int sameRc = SQLITE_OK;
  const bool same = sameStoreFile(source, destStore, &sameRc);
  if (sameRc != SQLITE_OK) return fail(db, sameRc);
  if (same) return fail(db, SQLITE_ERROR, "source and destination are the same database");
  return SQLITE_OK;
}

// Copies the source file's bytes into a new file.
int copyFileBytes(StoreBackup* b, const char* temporary) {
  sqlite3_file* from = nullptr;
  sqlite3_file* to = nullptr;
  int outFlags = 0;
  int rc =
      chunkStoreOpenVfsFile(b->sourceVfs, b->sourcePath, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &from, &outFlags);
  sqlite3_int64 size = 0;
  // The size is read once and bounds the whole copy; step holds the source store's lock meanwhile,
  // so no commit moves the end.
  if (rc == SQLITE_OK) rc = from->pMethods->xFileSize(from, &size);
  if (rc == SQLITE_OK) rc = chunkStoreOpenVfsFile(b->destVfs, temporary, kTemporaryFlags, &to, &outFlags);
  unsigned char* block = rc == SQLITE_OK ? static_cast<unsigned char*>(sqlite3_malloc(kCopyBlock)) : nullptr;
  if (rc == SQLITE_OK && block == nullptr) rc = SQLITE_NOMEM;
  for (sqlite3_int64 at = 0; rc == SQLITE_OK && at < size; at += kCopyBlock) {
    // The last block may be short: 150000 bytes are copied as 65536, 65536 and 18928.
    const int n = static_cast<int>(size - at < kCopyBlock ? size - at : kCopyBlock);
    rc = from->pMethods->xRead(from, block, n, at);
    if (rc == SQLITE_OK) rc = to->pMethods->xWrite(to, block, n, at);
  }
  if (rc == SQLITE_OK) rc = to->pMethods->xTruncate(to, size);
  // Synced before the caller renames it, so that the destination's name does not come to stand for
  // content that was not yet written out.
  if (rc == SQLITE_OK) rc = to->pMethods->xSync(to, SQLITE_SYNC_NORMAL);
  sqlite3_free(block);
  chunkStoreCloseVfsFile(from);
  chunkStoreCloseVfsFile(to);
  return rc;
}

// Writes every chunk of a source kept in memory as a new store file.
int copyStoreToFile(ChunkStore* source, sqlite3_vfs* vfs, const char* temporary) {
  ChunkStore copy{};
  int rc = chunkStoreOpen(&copy, vfs, temporary, kTemporaryFlags);
  if (rc == SQLITE_OK) rc = chunkStoreCopyIntoEmpty(source, &copy);
  const int closed = chunkStoreClose(&copy);
  // The first error wins, but a failed close after a good copy fails the backup too, and the file
  // is then not renamed into place.
  return rc != SQLITE_OK ? rc : closed;
}

// The branch the destination shows after the copy: the source's default branch when the
// destination's branch does not exist in the source, else null (the branch stays).
char* branchAfterCopy(Btree* dest, ChunkStore* source) {
  ProllyHash head{};
  // Only existence matters; the head is not used. A lookup that fails in some other way also keeps
  // the branch. With the destination on "dev" and a source holding only its default "main", the
  // result is "main".
  if (chunkStoreFindBranch(source, sessionBranchName(prollyBtreeOf(dest)), &head) != SQLITE_NOTFOUND) return nullptr;
  const char* fallback = source->refs.defaultBranch != nullptr ? source->refs.defaultBranch : prolly::kDefaultBranchName;
  return copyOwnedString(fallback);
}

// The destination connection sees the copy from its next statement on.
void announceNewContent(Btree* dest, char* branch) {
  // Takes ownership of branch, which replaces the session's name; null leaves that name alone.
  ProllyBtree* p = prollyBtreeOf(dest);
  if (branch != nullptr) {
    sqlite3_free(p->session.branchName);
    p->session.branchName = branch;
  }
  p->pStore->commitGeneration = nextCommitGeneration(p->pStore->commitGeneration);
  PagerShim* shim = p->pStore->pPager;
  // Zero is skipped when the counter wraps.
  if (++shim->dataVersion == 0) shim->dataVersion = 1;
}

// The new store is filled completely before the old one is touched, so a failed copy leaves the
// destination's content as it was.
int copyIntoMemory(StoreBackup* b, ChunkStore* source, ChunkStore* dest) {
  ChunkStore fresh{};
  int rc = chunkStoreOpen(&fresh, dest->vfs, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB);
  if (rc == SQLITE_OK) rc = chunkStoreCopyIntoEmpty(source, &fresh);
  if (rc != SQLITE_OK) {
    chunkStoreClose(&fresh);
    return rc;
  }
  // Worked out before the destination store is closed and overwritten. The struct assignment then
  // hands everything fresh owns to the destination, so fresh must not be closed after it.
  char* branch = branchAfterCopy(b->dest, source);
  chunkStoreUnlock(dest);
  chunkStoreClose(dest);
  *dest = fresh;
  announceNewContent(b->dest, branch);
  return SQLITE_OK;
}

int copyIntoFile(StoreBackup* b, ChunkStore* source, ChunkStore* dest) {
  char* temporary = nullptr;
  // Built from the destination path, so the rename stays within one directory; the object's
  // address keeps live backups in this process from sharing a name.
  char* name = sqlite3_mprintf("%s-backup-%p", b->destPath, static_cast<void*>(b));
  int rc = name == nullptr ? SQLITE_NOMEM : chunkStoreDupFilenameDoubleNul(name, &temporary);
  sqlite3_free(name);
  if (rc != SQLITE_OK) {
    chunkStoreUnlock(dest);
    return rc;
  }
  rc = b->destVfs->xDelete(b->destVfs, temporary, 0);
  if (rc == SQLITE_IOERR_DELETE_NOENT) rc = SQLITE_OK;
  // A source with a path is copied byte for byte, one without a path chunk by chunk.
  if (rc == SQLITE_OK) rc = b->sourcePath != nullptr ? copyFileBytes(b, temporary) : copyStoreToFile(source, b->destVfs, temporary);
  int renamePending = 1;
  if (rc == SQLITE_OK) rc = sqlite3OsReplaceFile(b->destVfs, temporary, b->destPath, &renamePending);
  // Replacing the file can report an error after the rename has taken place. The new content is
  // then live, so the branch is still chosen and the reload below still runs, while the error is
  // returned at the end.
  char* branch = rc == SQLITE_OK || !renamePending ? branchAfterCopy(b->dest, source) : nullptr;
  if (renamePending) b->destVfs->xDelete(b->destVfs, temporary, 0);
  sqlite3_free(temporary);
  chunkStoreUnlock(dest);
  if (renamePending) return rc;
  // The rename happened: this connection reopens the new file now, others when they next look.
  dest->forceReload = true;
  // Takes the destination's lock itself, which is why it was released above. The new content is
  // announced even if this reload fails, since the file has changed either way.
  const int reloaded = chunkStoreLockAndRefreshChanged(dest, nullptr);
  if (reloaded == SQLITE_OK) chunkStoreUnlock(dest);
  announceNewContent(b->dest, branch);
  return rc != SQLITE_OK ? rc : reloaded;
}

int copyLocked(StoreBackup* b, ChunkStore* source, ChunkStore* dest) {
  int rc = chunkStoreLockAndRefreshChanged(dest, nullptr);
  if (rc != SQLITE_OK) return rc;
  if (dest->moved) {
    chunkStoreUnlock(dest);
    return SQLITE_READONLY;
  }
  return keptInMemory(dest) ? copyIntoMemory(b, source, dest) : copyIntoFile(b, source, dest);
}

int step(StoreBackup* b) {
  // An open write transaction on the source handle gives SQLITE_BUSY, which vaskmereBackupStep
  // does not store, so the caller can commit and step again.
  if (chunksOf(b->source) != nullptr && prollyBtreeOf(b->source)->txnState == prolly::kTxnWrite) {
    return SQLITE_BUSY;
  }
  ChunkStore* source = chunksOf(b->source);
  int rc = checkDestination(b, source);
  if (rc != SQLITE_OK) return rc;
  ChunkStore* dest = chunksOf(b->dest);
  // Held until the copy ends, so both ways of copying see one committed state. The source store is
  // locked before the destination store.
  rc = chunkStoreLockAndRefreshChanged(source, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = copyLocked(b, source, dest);
  chunkStoreUnlock(source);
  // Schemas parsed from the old content must be read again.
  if (rc == SQLITE_OK) sqlite3ResetAllSchemasOfConnection(b->destDb);
  return rc;
}

}  // namespace

int vaskmereBackupWanted(sqlite3* dest, const char* destName, sqlite3* source, const char* sourceName) {
  // A zero here passes the call to SQLite's own init, which reports a null or shared connection
  // itself.
  if (dest == nullptr || source == nullptr || dest == source) return 0;
  if (sqlite3FindDbName(source, sourceName != nullptr ? sourceName : "main") < 0 ||
      sqlite3FindDbName(dest, destName != nullptr ? destName : "main") < 0) {
    return 0;
  }
  // A temp database not opened yet has no btree: it is a stock one, as SQLite opens it on demand.
  return chunksOf(findBtree(source, sourceName)) != nullptr || chunksOf(findBtree(dest, destName)) != nullptr;
}

sqlite3_backup* vaskmereBackupInit(sqlite3* dest, const char* destName, sqlite3* source, const char* sourceName) {
  Btree* from = findBtree(source, sourceName);
  Btree* to = findBtree(dest, destName);
  ChunkStore* sourceStore = chunksOf(from);
  ChunkStore* destStore = chunksOf(to);
  if (sourceStore == nullptr || destStore == nullptr) return refuse(dest, SQLITE_ERROR, kLegacyMessage);
  if (!backedByFile(sourceStore) && !sourceStore->inMemory) {
    return refuse(dest, SQLITE_ERROR, "source database is not backed by a file");
  }
  if (!backedByFile(destStore) && !keptInMemory(destStore)) {
    return refuse(dest, SQLITE_ERROR, "destination database is not backed by a file");
  }
  if (destStore->readOnly) return refuse(dest, SQLITE_READONLY);
  if (sqlite3BtreeTxnState(to) != SQLITE_TXN_NONE) return refuse(dest, SQLITE_ERROR, "destination database is in use");
  if (sourceStore->notAStore || destStore->notAStore) return refuse(dest, SQLITE_NOTADB, "file is not a database");
  int sameRc = SQLITE_OK;
  const bool same = sameStoreFile(sourceStore, destStore, &sameRc);
  if (sameRc != SQLITE_OK) return refuse(dest, sameRc);
  if (same) return refuse(dest, SQLITE_ERROR, "source and destination are the same database");

  auto* b = static_cast<StoreBackup*>(sqlite3MallocZero(sizeof(StoreBackup)));
  if (b == nullptr) return refuse(dest, SQLITE_NOMEM);
  b->tag = &kStoreBackupTag;
  b->sourceDb = source;
  b->destDb = dest;
  b->source = from;
  b->dest = to;
  b->sourceVfs = sourceStore->vfs;
  b->destVfs = destStore->vfs;
  b->destName = sqlite3_mprintf("%s", destName != nullptr ? destName : "main");
  int rc = b->destName == nullptr ? SQLITE_NOMEM : SQLITE_OK;
  // Whether this path is set later decides between the byte copy and the chunk copy.
  if (rc == SQLITE_OK && backedByFile(sourceStore)) rc = chunkStoreDupFilenameDoubleNul(sourceStore->path, &b->sourcePath);
  if (rc == SQLITE_OK && !keptInMemory(destStore)) rc = chunkStoreDupFilenameDoubleNul(destStore->path, &b->destPath);
  if (rc != SQLITE_OK) {
    freeBackup(b);
    return refuse(dest, rc);
  }
  // Linked last, when nothing can fail any more, so a refused backup never appears in the list.
  std::lock_guard<std::mutex> hold(runningMutex);
  b->next = running;
  running = b;
  return reinterpret_cast<sqlite3_backup*>(b);
}

int vaskmereBackupOwns(sqlite3_backup* backup) {
  return backup != nullptr && storeBackupOf(backup)->tag == &kStoreBackupTag;
}

int vaskmereBackupStep(sqlite3_backup* backup) {
  StoreBackup* b = storeBackupOf(backup);
  if (b->done) return SQLITE_DONE;
  if (b->rc != SQLITE_OK) return b->rc;
  // Both connections stay locked for the whole copy, source first.
  sqlite3_mutex_enter(sqlite3_db_mutex(b->sourceDb));
  sqlite3_mutex_enter(sqlite3_db_mutex(b->destDb));
  int rc = step(b);
  sqlite3_mutex_leave(sqlite3_db_mutex(b->destDb));
  sqlite3_mutex_leave(sqlite3_db_mutex(b->sourceDb));
  if (rc == SQLITE_OK) {
    b->done = true;
    return SQLITE_DONE;
  }
  // Busy and locked results may pass, so the next call tries again. Any other error sticks: later
  // steps return it without copying, and finish reports it.
  if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) b->rc = rc;
  return rc;
}

int vaskmereBackupFinish(sqlite3_backup* backup) {
  StoreBackup* b = storeBackupOf(backup);
  {
    std::lock_guard<std::mutex> hold(runningMutex);
    // Walking the links rather than the nodes lets the head and a middle entry be removed the same
    // way.
    for (StoreBackup** link = &running; *link != nullptr; link = &(*link)->next) {
      if (*link == b) {
        *link = b->next;
        break;
      }
    }
  }
  // A backup that never stepped, or only met SQLITE_BUSY, finishes with SQLITE_OK, so this result
  // alone does not prove that a copy was made.
  const int rc = b->rc;
  sqlite3_mutex_enter(sqlite3_db_mutex(b->destDb));
  sqlite3Error(b->destDb, rc);
  sqlite3_mutex_leave(sqlite3_db_mutex(b->destDb));
  freeBackup(b);
  return rc;
}

// The whole store counts as one page: 1 of 1 remains before the copy and 0 of 1 after it.
int vaskmereBackupRemaining(sqlite3_backup* backup) { return storeBackupOf(backup)->done ? 0 : 1; }

int vaskmereBackupPagecount(sqlite3_backup*) { return 1; }

int vaskmereBackupRunningFrom(Btree* handle) {
  std::lock_guard<std::mutex> hold(runningMutex);
  for (StoreBackup* b = running; b != nullptr; b = b->next) {
    // A backup counts from init until finish, even once its copy is done.
    if (b->source == handle) return 1;
  }
  return 0;
}
