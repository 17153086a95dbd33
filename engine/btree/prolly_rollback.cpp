// Rolling a versioned btree back to its committed state, and ending write transactions without a
// commit. The serialized catalog of the last commit stays in memory, so a rollback of a transaction
// that changed only data puts the table roots back without reading a chunk.
#include <cstring>

#include "btree/branch_reload.h"
#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_transaction.h"
#include "btree/table_stream.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

extern "C" {
#include "vdbeInt.h"
}

namespace {

// Statements that change the schema leave SQLite's parsed copy wrong when their work is undone.
bool runsSchemaChange(const Vdbe* v) {
  // Looks at the whole program and not at how far it has run, so a statement counts even if it has
  // not reached such an opcode yet.
  for (int i = 0; i < v->nOp; i++) {
    switch (v->aOp[i].opcode) {
      case OP_SetCookie:
      case OP_Destroy:
      case OP_CreateBtree:
      case OP_ParseSchema:
      case OP_DropTable:
      case OP_DropIndex:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Prepared statements that are not running are ignored, as they have no work to undo.
bool runningStatementChangesSchema(sqlite3* db) {
  for (Vdbe* v = db->pVdbe; v != nullptr; v = v->pVNext) {
    if (v->eVdbeState == VDBE_RUN_STATE && runsSchemaChange(v)) return true;
  }
  return false;
}

void dropPendingMapsOfCursors(ProllyBtree* p) {
  for (ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) == p) dropCursorPendingMap(cur);
  }
}

// Table numbers of the blob, in order, against the catalog's: false when they differ anywhere.
// SQLITE_CORRUPT for an entry that does not fit or trailing bytes.
int blobMatchesCatalog(const uint8_t* blob, int32_t length, const TableCatalog& catalog, bool* matches) {
  CatalogBlobReader reader;
  int rc = reader.open(blob, length);
  if (rc != SQLITE_OK) return rc;
  *matches = false;
  // A different number of tables settles the answer at once, without checking the entries.
  if (reader.count() != static_cast<uint32_t>(catalog.count)) return SQLITE_OK;
  CatalogBlobEntry entry{};
  bool same = true;
  for (int32_t i = 0; i < catalog.count; i++) {
    if (reader.next(&entry) != 1) return SQLITE_CORRUPT;
    // Reading goes on after a mismatch, so a malformed entry further along is still reported as
    // SQLITE_CORRUPT. For a catalog of 1, 2, 5 and a blob of 1, 2, 4, the result is SQLITE_OK with
    // *matches false.
    if (entry.tableNumber != catalog.entries[i].tableNumber) same = false;
  }
  if (!reader.atEnd()) return SQLITE_CORRUPT;
  *matches = same;
  return SQLITE_OK;
}

// The fast path: the cached blob of the last commit names the same tables as the catalog, so only
// roots, schema hashes and flags go back. SQLITE_NOTFOUND when it does not apply.
int restoreRootsFromCachedBlob(ProllyBtree* p) {
  const uint8_t* blob = p->catalogBlob;
  int32_t length = p->catalogBlobLength;
  // The cached blob is usable only if it is the committed catalog's own and the transaction left
  // the schema alone. The length test also guards the read of the first byte below.
  if (blob == nullptr || length <= 0 || !(p->catalogBlobHash == p->committedCatalog) || p->schemaChanged ||
      p->schemaTableWritten || length < catalog_blob::kHeaderSize) {
    return SQLITE_NOTFOUND;
  }
  uint8_t kind = blob[0];
  if (kind != catalog_blob::kKindNamed && kind != catalog_blob::kKindTyped && kind != catalog_blob::kKindTypedMeta) {
    return SQLITE_NOTFOUND;
  }
  if (kind == catalog_blob::kKindTypedMeta && length < catalog_blob::kHeaderSizeWithMeta) return SQLITE_NOTFOUND;
  bool matches = false;
  // The whole blob is checked before any entry changes, so a corrupt one cannot leave the catalog
  // half restored. The second reader then starts again from the beginning.
  int rc = blobMatchesCatalog(blob, length, p->catalog, &matches);
  if (rc != SQLITE_OK) return rc;
  if (!matches) return SQLITE_NOTFOUND;
  CatalogBlobReader reader;
  reader.open(blob, length);
  CatalogBlobEntry stored{};
  for (int32_t i = 0; i < p->catalog.count && reader.next(&stored) == 1; i++) {
    TableEntry& entry = p->catalog.entries[i];
    // Frees the table's uncommitted edits. Cursors must have dropped their pointers to these maps
    // already, which restoreFromCommitted does first.
    catFreePendingMap(entry.pending);
    entry.pending = nullptr;
    entry.flags = stored.flags;
    std::memcpy(entry.root.bytes, stored.root, kProllyHashSize);
    std::memcpy(entry.schemaHash.bytes, stored.schemaHash, kProllyHashSize);
  }
  return SQLITE_OK;
}

// The slower way back: reads the committed catalog's chunk and rebuilds every entry. Used when
// restoreRootsFromCachedBlob answers SQLITE_NOTFOUND.
int installCommittedCatalog(ProllyBtree* p) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkReferencedResult(chunkStoreGet(&p->pStore->chunkStore, &p->committedCatalog, &blob, &length));
  if (rc != SQLITE_OK) return rc;
  rc = deserializeCatalog(p, blob, length);
  sqlite3_free(blob);
  return rc;
}

// Nothing committed yet: an empty database, keeping the schema table.
int resetToEmptyCatalog(ProllyBtree* p) {
  catFree(&p->catalog);
  // restoreFromCommitted copies the committed meta values over these zeros afterwards.
  std::memset(p->meta, 0, sizeof(p->meta));
  p->iNextTable = 2;
  return catAdd(&p->catalog, catalog_blob::kSchemaTableNumber, prolly::kTableIntKey) != nullptr ? SQLITE_OK
                                                                                                  : SQLITE_NOMEM;
}

// Hashes to kProllyHashSize bytes without storing anything, which lets syncStoredWorkingState
// compare with the stored working set before it writes.
ProllyHash truncatedBlake3(const uint8_t* data, size_t length) {
  ProllyHash hash{};
  blake3_hash_oneshot(data, length, hash.bytes, kProllyHashSize);
  return hash;
}

}  // namespace

// Tells whether SQLite's parsed schema may hold undone changes. Ask before endTransaction, which
// clears the two flags tested first.
bool schemaIsStale(ProllyBtree* p) {
  if (p->schemaChanged || p->schemaTableWritten) return true;
  sqlite3* db = p->base.db;
  if (db == nullptr) return false;
  // The connection's schema-change flag is ignored while SQLite is itself loading the schema.
  if (!db->init.busy && (db->mDbFlags & DBFLAG_SchemaChange)) return true;
  return runningStatementChangesSchema(db);
}

// Like schemaIsStale, but for going back to one level: a flag that was already set when the level
// was opened does not count, since the rollback does not undo that change.
bool schemaIsStaleSince(ProllyBtree* p, const ProllySavepoint* level) {
  if (p->schemaChanged && !level->schemaChanged) return true;
  // SQLite changes its parsed schema only after the statement has set the schema cookie, so a
  // statement that failed before that (an index build meeting a repeated value) left it as it was.
  if (level->statement) return false;
  if (p->schemaTableWritten && !level->schemaTableWritten) return true;
  return p->base.db != nullptr && runningStatementChangesSchema(p->base.db);
}

// Empties the schema object through its callback; the pointer itself stays in place.
void clearSchemaObject(ProllyBtree* p) {
  if (p->pSchema != nullptr && p->xFreeSchema != nullptr) p->xFreeSchema(p->pSchema);
}

void discardConnectionSchemas(ProllyBtree* p) {
  clearSchemaObject(p);
  if (p->base.db != nullptr) expireStatementsAndSchemas(p->base.db);
}

// Used when the committed state could not be restored. The empty hash together with reloadNeeded
// sends the next restoreFromCommitted to the branch's stored state. knownGeneration is set one
// behind the store's, for example 4 against 5, so the two cannot match.
void forgetCommittedState(ProllyBtree* p) {
  dropPendingMapsOfCursors(p);
  catFree(&p->catalog);
  p->committedCatalog = ProllyHash{};
  p->reloadNeeded = 1;
  p->knownGeneration = p->pStore->commitGeneration - 1;
}

// Ends a transaction of any kind without touching the catalog. Whether the writer lock is held is
// read before the state is reset, and the lock is released last, after the savepoints and flags
// are gone.
void endTransaction(ProllyBtree* p) {
  bool held = p->txnState == prolly::kTxnWrite;
  p->txnState = prolly::kTxnNone;
  freeAllSavepoints(p);
  chunkStoreFreeSequences(&p->sequencesAtBegin);
  p->sequencesAtBeginKept = 0;
  p->schemaChanged = 0;
  p->schemaTableWritten = 0;
  if (held) chunkStoreUnlock(&p->pStore->chunkStore);
}

void rollbackAbandonWriteTxn(ProllyBtree* p, ProllyStore* store) {
  (void)store;
  endTransaction(p);
}

// Puts back the catalog, session work and meta values of the last commit. A committed catalog
// comes from the cached blob or its chunk; without one, the branch is reloaded if that is pending,
// and otherwise the database becomes empty. After an error the catalog may be unusable, so the
// caller has to follow with forgetCommittedState.
int restoreFromCommitted(ProllyBtree* p) {
  dropPendingMapsOfCursors(p);
  if (!prollyHashIsEmpty(&p->committedCatalog)) {
    int rc = restoreRootsFromCachedBlob(p);
    if (rc == SQLITE_NOTFOUND) rc = installCommittedCatalog(p);
    if (rc != SQLITE_OK) return rc;
  } else if (p->reloadNeeded) {
    ProllyHash working{};
    int rc = btreeReloadBranchWorkingStateInto(p, 1, &working);
    if (rc != SQLITE_OK) return rc;
    p->committedCatalog = working;
    // The reload has just set the current state, so it is captured as the committed one and the
    // copies at the end are skipped.
    captureCommittedState(p);
    p->reloadNeeded = 0;
    return SQLITE_OK;
  } else {
    int rc = resetToEmptyCatalog(p);
    if (rc != SQLITE_OK) return rc;
  }
  // These come last because resetting the catalog also overwrites the meta values.
  p->session.work = p->committedWork;
  std::memcpy(p->meta, p->committedMeta, sizeof(p->meta));
  return SQLITE_OK;
}

// Makes the branch's stored working set agree with the restored session, and writes nothing when
// it already does. It must run under the writer lock, before endTransaction.
int syncStoredWorkingState(ProllyBtree* p) {
  ChunkStore* store = &p->pStore->chunkStore;
  const char* branch = sessionBranchName(p);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  // prollyBtreeRollback returns at once while this is set, so a rollback that arrives during the
  // serialization changes nothing.
  p->pStore->commitInProgress = 1;
  int rc = vaskmereSerializeCatalogEntriesForBtreeImpl(p, p->catalog.entries, p->catalog.count, nullptr, 0, 0, &blob,
                                                       &length);
  p->pStore->commitInProgress = 0;
  if (rc != SQLITE_OK) return rc;
  ProllyHash catalogHash = truncatedBlake3(blob, static_cast<size_t>(length));
  BranchState state = sessionBranchState(p, catalogHash);
  uint8_t workingSet[working_set::kSizeV5];
  rc = btreeFillWorkingSetBlob(workingSet, &state);
  ProllyHash stored{};
  // A working set that cannot be looked up counts as different and is written again.
  if (rc == SQLITE_OK && chunkStoreGetBranchWorkingSet(store, branch, &stored) == SQLITE_OK &&
      stored == truncatedBlake3(workingSet, sizeof(workingSet))) {
    sqlite3_free(blob);
    return SQLITE_OK;
  }
  ProllyHash put{};
  // The catalog goes in first, then the working set that names its hash, then the refs, then the
  // commit. Each step is skipped once one has failed.
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, &put);
  sqlite3_free(blob);
  if (rc == SQLITE_OK) rc = btreeStoreWorkingSetBlob(store, branch, &state);
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

// Stops or saves the cursors, restores the committed catalog, drops the chunk store's uncommitted
// work, brings the stored working state into line and ends the transaction. Without a write
// transaction it only drops the table stream and ends the transaction.
int prollyBtreeRollback(Btree* handle, int tripCode, int writeOnly) {
  ProllyBtree* p = prollyBtreeOf(handle);
  ProllyStore* store = p->pStore;
  bool stale = schemaIsStale(p);
  if (store->commitInProgress) return SQLITE_OK;
  dropTableStream(p);
  if (p->txnState != prolly::kTxnWrite) {
    endTransaction(p);
    return SQLITE_OK;
  }
  // Tripped cursors need an error to report, so SQLITE_OK is replaced.
  if (tripCode == SQLITE_OK) tripCode = SQLITE_ABORT;
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != p) continue;
    // Only a read cursor standing on an entry survives, and only when writeOnly is set and its
    // position could be saved. The saving comes before its pending map is dropped and the table
    // roots change.
    bool keep = writeOnly && !(cur->curFlags & prolly::kCurWrite) &&
                (cur->eState == prolly::kCursorValid || cur->eState == prolly::kCursorSkipNext) &&
                saveCursorPosition(cur) == SQLITE_OK;
    if (!keep) tripCursor(cur, tripCode);
    dropCursorPendingMap(cur);
  }
  sqlite3* db = p->base.db;
  int rc = restoreFromCommitted(p);
  if (rc != SQLITE_OK) {
    forgetCommittedState(p);
    discardConnectionSchemas(p);
    chunkStoreRollback(&store->chunkStore);  // still under the writer lock, which endTransaction releases
    endTransaction(p);
    return rc;
  }
  if (stale) discardConnectionSchemas(p);
  chunkStoreRollback(&store->chunkStore);
  // After memory ran out in autocommit mode the working state is not written here. It is also left
  // alone while a reload is due or the refs failed to load.
  if (writeOnly && db != nullptr && db->autoCommit && db->mallocFailed) {
    p->schemaRowFilter = 1;
  } else if (!p->reloadNeeded && !store->chunkStore.refsLoadFailed) {
    rc = syncStoredWorkingState(p);
    if (rc != SQLITE_OK) {
      // The catalog is already restored, so only the transaction has to end; the error still
      // reaches the caller.
      rollbackAbandonWriteTxn(p, store);
      return rc;
    }
  }
  endTransaction(p);
  return SQLITE_OK;
}
