// `vask_docs` names both the docs system table and the ordinary table behind it; a lookup of the
// name in the main database finds the system table, which cannot be dropped. DROP TABLE means
// the table behind it, when there is one.
extern "C" {
#include "sqlite3.h"
#include "sqliteInt.h"
}

namespace {
constexpr const char* kDocsTable = "vask_docs";
}

extern "C" Table* vaskmereTableToDrop(sqlite3* db, Table* pFound, const SrcItem* pItem) {
  if (pFound == nullptr || !IsVirtual(pFound) || sqlite3StrICmp(pFound->zName, kDocsTable) != 0) return pFound;
  Table* pBacking = sqlite3FindTable(db, pItem->zName, pItem->u4.zDatabase);
  return pBacking != nullptr && !IsVirtual(pBacking) ? pBacking : pFound;
}
