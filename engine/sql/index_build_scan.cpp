// An index build reads its table once, row by row, into the sorter. On a versioned database the
// table's cursor carries the bulk hint, which tells its btree so: the nodes of that pass are let
// go behind it instead of filling the node cache with fresh memory for a second pass that does
// not come.
#include "sql/database_kind.h"

extern "C" void vaskmereHintIndexBuildScan(Parse* pParse, int iDb) {
  if (!isVersionedBtree(pParse->db->aDb[iDb].pBt)) return;
  sqlite3VdbeChangeP5(sqlite3GetVdbe(pParse), OPFLAG_BULKCSR);
}

extern "C" int vaskmereIsIndexBuildScanHint(int p5) { return p5 == OPFLAG_BULKCSR; }
