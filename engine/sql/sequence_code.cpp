// The compile-time side of AUTOINCREMENT on versioned databases: the sequence opcodes that keep
// the chunk store's copy of each counter in step with sqlite_sequence. They are emitted for every
// database that is not temp and not a stock file; at run time they act only on a versioned one.
#include "btree/btree_ops.h"

namespace {

bool sequenceOpcodesWanted(sqlite3* db, int iDb) {
  if (iDb == 1 || iDb < 0 || iDb >= db->nDb) return false;
  const Btree* pBt = db->aDb[iDb].pBt;
  return pBt != nullptr && pBt->pOps != &origBtreeVtOps;
}

}  // namespace

extern "C" void vaskmereCodeSequenceMax(Parse* pParse, int iDb, int memId) {
  if (!sequenceOpcodesWanted(pParse->db, iDb)) return;
  sqlite3VdbeAddOp3(pParse->pVdbe, OP_VaskmereSeqMax, memId, memId - 1, iDb);
}

extern "C" void vaskmereCodeSequenceBump(Parse* pParse, int iDb, int memId) {
  if (!sequenceOpcodesWanted(pParse->db, iDb)) return;
  sqlite3VdbeAddOp3(pParse->pVdbe, OP_VaskmereSeqBump, memId, memId - 1, iDb);
}

extern "C" void vaskmereCodeSequenceDrop(Parse* pParse, int iDb, const char* zTable) {
  if (!sequenceOpcodesWanted(pParse->db, iDb)) return;
  const int r = ++pParse->nMem;
  sqlite3VdbeLoadString(pParse->pVdbe, r, zTable);
  sqlite3VdbeAddOp3(pParse->pVdbe, OP_VaskmereSeqDrop, r, 0, iDb);
}

extern "C" void vaskmereCodeSequenceRename(Parse* pParse, int iDb, const char* zOld, const char* zNew) {
  if (!sequenceOpcodesWanted(pParse->db, iDb)) return;
  const int r1 = ++pParse->nMem;
  const int r2 = ++pParse->nMem;
  sqlite3VdbeLoadString(pParse->pVdbe, r1, zOld);
  sqlite3VdbeLoadString(pParse->pVdbe, r2, zNew);
  sqlite3VdbeAddOp3(pParse->pVdbe, OP_VaskmereSeqRename, r1, r2, iDb);
}
