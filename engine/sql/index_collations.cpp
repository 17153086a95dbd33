// Indexes of versioned databases are stored in the byte order of sort keys, which know only the
// built-in BINARY, NOCASE and RTRIM. An index under any other order would answer seeks wrongly,
// so such indexes are refused, and the built-in sequences cannot be swapped underneath one.
#include "sql/database_kind.h"

namespace {

// Versioned databases drop their parsed schema when another connection commits; the indexes
// must be known before a sequence they may use is replaced. A schema that fails to load has no
// index to protect.
void loadVersionedSchemas(sqlite3* db) {
  if (db->init.busy) return;
  for (int i = 0; i < db->nDb; i++) {
    if (!isVersionedBtree(db->aDb[i].pBt) || DbHasProperty(db, i, DB_SchemaLoaded)) continue;
    char* error = nullptr;
    sqlite3Init(db, &error);
    sqlite3DbFree(db, error);
    return;
  }
}

// The first index of an open versioned database with a key column under the named sequence.
const Index* versionedIndexUsing(sqlite3* db, const char* name) {
  loadVersionedSchemas(db);
  for (int i = 0; i < db->nDb; i++) {
    if (!isVersionedBtree(db->aDb[i].pBt) || db->aDb[i].pSchema == nullptr) continue;
    for (HashElem* e = sqliteHashFirst(&db->aDb[i].pSchema->tblHash); e != nullptr; e = sqliteHashNext(e)) {
      auto* table = static_cast<const Table*>(sqliteHashData(e));
      for (const Index* index = table->pIndex; index != nullptr; index = index->pNext) {
        for (int k = 0; k < index->nKeyCol; k++) {
          if (index->azColl[k] != nullptr && sqlite3StrICmp(index->azColl[k], name) == 0) return index;
        }
      }
    }
  }
  return nullptr;
}

bool isBuiltinName(const char* name) {
  return sqlite3StrICmp(name, "BINARY") == 0 || sqlite3StrICmp(name, "NOCASE") == 0 ||
         sqlite3StrICmp(name, "RTRIM") == 0;
}

}  // namespace

extern "C" int vaskmereIndexCollationRefused(Parse* pParse, Btree* pBt, const char* zColl) {
  if (pBt != nullptr && !isVersionedBtree(pBt)) return 0;
  sqlite3* db = pParse->db;
  if (sqlite3VaskmereIsBuiltinCollation(sqlite3FindCollSeq(db, ENC(db), zColl, 0))) return 0;
  sqlite3ErrorMsg(pParse, "vaskmere does not support indexes with custom collation '%s'", zColl);
  return 1;
}

extern "C" int vaskmereRefuseBuiltinCollationReplacement(sqlite3* db, const char* zName) {
  if (zName == nullptr || !isBuiltinName(zName)) return 0;
  const Index* index = versionedIndexUsing(db, zName);
  if (index == nullptr) return 0;
  sqlite3ErrorWithMsg(db, SQLITE_ERROR, "vaskmere cannot replace collation '%s' used by index '%s'", zName,
                      index->zName);
  return 1;
}
