// ROLLBACK TO a savepoint puts back the tables of every database: cursors that may stand on rows
// that no longer exist must fail from then on rather than read them. Stock files trip their
// cursors themselves; a versioned database trips its write cursors, or all of them when the
// schema changed in the transaction.
#include "btree/prolly_btree.h"

extern "C" int vaskmereTripAllCursors(Btree* pBt, int errCode, int writeOnly) {
  if (pBt == nullptr || pBt->pOps != &prollyBtreeOps) return sqlite3BtreeTripAllCursors(pBt, errCode, writeOnly);
  for (ProllyBtCursor* cur = prollyBtreeOf(pBt)->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (writeOnly && (cur->curFlags & prolly::kCurWrite) == 0) continue;
    if (cur->eState == prolly::kCursorValid || cur->eState == prolly::kCursorSkipNext) {
      int rc = saveCursorPosition(cur);
      if (rc != SQLITE_OK) return rc;
    }
    tripCursor(cur, errCode);
  }
  return SQLITE_OK;
}
