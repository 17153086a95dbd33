// INSERT INTO ... SELECT may copy a table's records wholesale. Between a versioned and an
// ordinary database the records do not move that way, and a versioned table's index entries are
// sort keys, not the records the transfer copies, so both cases copy row by row.
#include "btree/pager_ops.h"

namespace {

bool hasShimPager(Btree* pBt) {
  return pBt != nullptr && pagerOps(sqlite3BtreePager(pBt)) != &origPagerOps;
}

}  // namespace

extern "C" int vaskmereTransferRefused(sqlite3* db, Table* pDest, Table* pSrc) {
  Btree* source = db->aDb[sqlite3SchemaToIndex(db, pSrc->pSchema)].pBt;
  bool sourceShim = hasShimPager(source);
  bool destShim = hasShimPager(db->aDb[sqlite3SchemaToIndex(db, pDest->pSchema)].pBt);
  if (source != nullptr && sourceShim != destShim) return 1;
  return (sourceShim || destShim) && (pSrc->pIndex != nullptr || pDest->pIndex != nullptr);
}
