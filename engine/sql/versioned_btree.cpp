// SQLite's own sources ask through this whether a database is versioned.
#include "sql/database_kind.h"

extern "C" int vaskmereIsVersionedBtree(Btree* pBt) { return isVersionedBtree(pBt) ? 1 : 0; }
