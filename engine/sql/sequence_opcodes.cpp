// The run-time side of AUTOINCREMENT on versioned databases. A versioned database's
// sqlite_sequence rows follow the branch and the commit being worked on, so each counter is also
// kept in the chunk store's refs, which do not: the counter used is the larger of the two and
// never falls back, except with the statement or savepoint that raised it, as sqlite_sequence's row
// does. On stock, temp or missing databases these do nothing.
#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"

extern "C" {
#include "vdbeInt.h"
}

namespace {

// Database iDb when it is a versioned database other than temp, else null.
ProllyBtree* sequenceBtree(sqlite3* db, int iDb) {
  if (iDb < 0 || iDb == 1 || iDb >= db->nDb) return nullptr;
  Btree* pBt = db->aDb[iDb].pBt;
  if (pBt == nullptr || pBt->pOps != &prollyBtreeOps) return nullptr;
  return prollyBtreeOf(pBt);
}


// The text of a string register, zero-terminated, in *name; null when it holds no string.
int sequenceName(Mem* pName, const char** name) {
  *name = nullptr;
  if ((pName->flags & MEM_Str) == 0) return SQLITE_OK;
  int rc = sqlite3VdbeMemNulTerminate(pName);
  if (rc == SQLITE_OK) *name = pName->z;
  return rc;
}

}  // namespace

extern "C" int vaskmereSequenceMax(sqlite3* db, int iDb, sqlite3_value* pCounter, sqlite3_value* pName) {
  ProllyBtree* p = sequenceBtree(db, iDb);
  const char* name = nullptr;
  int rc = p != nullptr ? sequenceName(pName, &name) : SQLITE_OK;
  if (name == nullptr) return rc;
  const i64 stored = chunkStoreGetSequenceValue(&p->pStore->chunkStore, name);
  if ((pCounter->flags & MEM_Int) == 0 || pCounter->u.i < stored) sqlite3VdbeMemSetInt64(pCounter, stored);
  return SQLITE_OK;
}

extern "C" int vaskmereSequenceBump(sqlite3* db, int iDb, sqlite3_value* pCounter, sqlite3_value* pName) {
  ProllyBtree* p = sequenceBtree(db, iDb);
  const char* name = nullptr;
  int rc = p != nullptr && (pCounter->flags & MEM_Int) != 0 ? sequenceName(pName, &name) : SQLITE_OK;
  if (name == nullptr) return rc;
  ChunkStore* store = &p->pStore->chunkStore;
  if (chunkStoreGetSequenceValue(store, name) >= pCounter->u.i) return SQLITE_OK;
  rc = keepSequencesForRollbacks(p);
  return rc == SQLITE_OK ? chunkStoreBumpSequence(store, name, pCounter->u.i) : rc;
}

extern "C" int vaskmereSequenceDrop(sqlite3* db, int iDb, sqlite3_value* pName) {
  ProllyBtree* p = sequenceBtree(db, iDb);
  const char* name = nullptr;
  int rc = p != nullptr ? sequenceName(pName, &name) : SQLITE_OK;
  if (name == nullptr) return rc;
  rc = keepSequencesForRollbacks(p);
  if (rc == SQLITE_OK) chunkStoreDropSequence(&p->pStore->chunkStore, name);
  return rc;
}

extern "C" int vaskmereSequenceRename(sqlite3* db, int iDb, sqlite3_value* pOldName, sqlite3_value* pNewName) {
  ProllyBtree* p = sequenceBtree(db, iDb);
  const char* oldName = nullptr;
  const char* newName = nullptr;
  int rc = p != nullptr ? sequenceName(pOldName, &oldName) : SQLITE_OK;
  if (rc == SQLITE_OK && oldName != nullptr) rc = sequenceName(pNewName, &newName);
  if (newName == nullptr) return rc;
  rc = keepSequencesForRollbacks(p);
  return rc == SQLITE_OK ? chunkStoreRenameSequence(&p->pStore->chunkStore, oldName, newName) : rc;
}
