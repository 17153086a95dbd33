// The rowid of the index entry under a cursor, as OP_DeferredSeek and OP_IdxRowid ask it: kept in
// the virtual machine's cursor until the cursor moves, so the two opcodes on one entry ask the
// btree once. A versioned index reads it from the entry's key; other cursors use SQLite's own
// record walk.
#include "btree/btree_ops.h"

extern "C" {
#include "vdbeInt.h"
}

extern "C" int vaskmereIdxRowid(sqlite3* db, VdbeCursor* pC, i64* pRowid) {
  if (pC->idxRowidValid) {
    *pRowid = pC->idxRowid;
    return SQLITE_OK;
  }
  int rc = sqlite3BtreeProllyIndexRowid(pC->uc.pCursor, pRowid);
  if (rc == SQLITE_NOTFOUND) rc = sqlite3VdbeIdxRowid(db, pC->uc.pCursor, pRowid);
  if (rc != SQLITE_OK) return rc;
  pC->idxRowid = *pRowid;
  pC->idxRowidValid = 1;
  return SQLITE_OK;
}
