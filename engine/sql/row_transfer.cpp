// INSERT INTO ... SELECT between tables of the same shape copies rows as cells, which only works
// when both b-trees are of one kind. Between a stock file and a versioned database the row's
// record is read instead and handed to the insert that follows.
#include "btree/btree_ops.h"

extern "C" {
#include "vdbeInt.h"
}

extern "C" int vaskmereSameStorage(BtCursor* pDest, BtCursor* pSrc) { return pDest->pOps == pSrc->pOps; }

extern "C" int vaskmereRowRecordForInsert(BtCursor* pSrc, sqlite3_value* pOut) {
  sqlite3VdbeMemSetNull(pOut);
  return sqlite3VdbeMemFromBtreeZeroOffset(pSrc, sqlite3BtreePayloadSize(pSrc), pOut);
}
