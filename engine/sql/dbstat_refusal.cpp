// dbstat reports pages; a versioned database keeps content-addressed chunks and has no pages.
#include "sql/database_kind.h"

extern "C" int vaskmereRefuseDbstat(sqlite3* db, int iDb, char** pzErrMsg) {
  if (iDb < 0 || iDb >= db->nDb || !isVersionedBtree(db->aDb[iDb].pBt)) return 0;
  sqlite3_free(*pzErrMsg);
  *pzErrMsg = sqlite3_mprintf("vaskmere: dbstat is not supported (content-addressed chunk store has no page layout)");
  return 1;
}
