// A versioned database commits through its chunk store, which cannot take part in SQLite's
// super-journal: a transaction that wrote two or more database files, one of them versioned,
// would not commit atomically, so its commit is refused and the transaction rolled back.
#include "btree/btree_ops.h"

extern "C" {
#include "vdbeInt.h"
}

namespace {

// Not temp, not in memory, and named: a database whose commit writes a file.
bool isFileBacked(sqlite3* db, int i) {
  Btree* pBt = db->aDb[i].pBt;
  if (i == 1 || sqlite3PagerIsMemdb(sqlite3BtreePager(pBt))) return false;
  const char* zFile = sqlite3BtreeGetFilename(pBt);
  return zFile != nullptr && zFile[0] != 0;
}

}  // namespace

extern "C" int vaskmereCheckCommitSpan(sqlite3* db, Vdbe* p) {
  // Without an attached database only the main one can count (the temp database never does).
  if (db->nDb <= 2) return SQLITE_OK;
  int nFiles = 0;
  bool anyVersioned = false;
  for (int i = 0; i < db->nDb; i++) {
    Btree* pBt = db->aDb[i].pBt;
    if (pBt == nullptr || sqlite3BtreeTxnState(pBt) != SQLITE_TXN_WRITE || !isFileBacked(db, i)) continue;
    nFiles++;
    if (pBt->pOps == &prollyBtreeOps) anyVersioned = true;
  }
  if (nFiles < 2 || !anyVersioned) return SQLITE_OK;
  sqlite3VdbeError(p, "atomic commit across multiple file-backed databases is not supported");
  return SQLITE_ERROR;
}
