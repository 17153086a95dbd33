// Creating or destroying a virtual table writes only schema rows through SQLite's own code, which
// the versioned btree might not see as a schema change: mark it so that the transaction's commit
// writes the table catalog with the new schema.
#include "btree/prolly_btree.h"

extern "C" void vaskmereMarkSchemaChanged(sqlite3* db, int iDb) {
  if (iDb < 0 || iDb >= db->nDb) return;
  Btree* pBt = db->aDb[iDb].pBt;
  if (pBt == nullptr || pBt->pOps != &prollyBtreeOps) return;
  ProllyBtree* p = prollyBtreeOf(pBt);
  p->schemaChanged = 1;
  p->schemaTableWritten = 1;
}
