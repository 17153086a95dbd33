// A transaction that would bring unresolved conflicts into a versioned database is refused before
// any database commits, with the message on the statement: a refusal from the btree's commit
// phase one would reach the caller as the result code's bare text.
#include "btree/btree_ops.h"
#include "btree/prolly_btree_slots.h"

extern "C" {
#include "vdbeInt.h"
}

extern "C" int vaskmereCheckCommitConflicts(sqlite3* db, Vdbe* p) {
  for (int i = 0; i < db->nDb; i++) {
    Btree* pBt = db->aDb[i].pBt;
    if (pBt == nullptr || pBt->pOps != &prollyBtreeOps) continue;
    if (!prollyBtreeCommitBringsInConflicts(prollyBtreeOf(pBt))) continue;
    sqlite3VdbeError(p, "%s", kUnresolvedConflictsRefusal);
    return SQLITE_CONSTRAINT;
  }
  return SQLITE_OK;
}
