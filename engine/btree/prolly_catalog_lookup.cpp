// Lookups in a versioned btree's table catalog: entries by number, whether a blob-keyed tree is a
// table's primary tree, and a cursor's current root.
#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/table_stream.h"

const char* tableNameOfRoot(sqlite3* db, uint32_t tableNumber) {
  if (db == nullptr || db->nDb < 1) return nullptr;
  Btree* main = db->aDb[0].pBt;
  if (main != nullptr && main->pOps == &prollyBtreeOps) {
    const TableEntry* entry = findTable(prollyBtreeOf(main), tableNumber);
    if (entry != nullptr && entry->name != nullptr) return entry->name;
  }
  Schema* schema = db->aDb[0].pSchema;
  if (schema == nullptr) return nullptr;
  for (HashElem* e = sqliteHashFirst(&schema->tblHash); e != nullptr; e = sqliteHashNext(e)) {
    auto* table = static_cast<Table*>(sqliteHashData(e));
    if (IsOrdinaryTable(table) && table->tnum == tableNumber) return table->zName;
  }
  return nullptr;
}

char* copyOwnedString(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(sqlite3_malloc64(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

TableEntry* findTable(const ProllyBtree* p, uint32_t tableNumber) {
  // Whoever looks a table up sees what was streamed into it; a failure stays on the handle.
  if (p->tableStream != nullptr) settleTableStreamOf(const_cast<ProllyBtree*>(p), tableNumber);
  return catFind(&p->catalog, tableNumber);
}

int tableEntryIsTableRoot(ProllyBtree* p, TableEntry* entry, int* rc) {
  *rc = SQLITE_OK;
  if (entry->tableNumber < 2) return 0;
  if (entry->tableRootKnown) return entry->tableRoot;
  uint8_t answer = 0;
  if (entry->name != nullptr) {
    answer = 1;
  } else if (p != nullptr) {
    const char* name = tableNameOfRoot(p->base.db, entry->tableNumber);
    if (name != nullptr) {
      char* copy = copyOwnedString(name);
      if (copy == nullptr) {
        *rc = SQLITE_NOMEM;
        return 0;
      }
      entry->name = copy;
      answer = 1;
    }
  }
  entry->tableRootKnown = 1;
  entry->tableRoot = answer;
  return answer;
}

void refreshCursorRoot(ProllyBtCursor* cur) {
  const TableEntry* entry = findTable(cursorBtree(cur), cur->iTable);
  if (entry != nullptr) cur->tree.root = entry->root;
}
