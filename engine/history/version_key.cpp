/*
 * Works out how a stored table version is keyed, either from a parsed Table or from CREATE text
 * that is first parsed in a private schema and then takes the same route. The result holds a rowid
 * alias or a list of key fields, or neither, but not both. Both routes begin by clearing the key
 * they are given, which frees its fields, so it must be initialised beforehand.
 */
#include "history/version_key.h"

#include "btree/btree_ops.h"
#include "prolly/sort_key_field.h"
#include "vc/private_schema.h"

namespace {

int32_t declaredColumnNamed(const VaskmereColInfo& declared, const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < declared.count; ++i) {
    if (declared.names[i] != nullptr && sqlite3_stricmp(declared.names[i], name) == 0) return i;
  }
  return -1;
}

int32_t collationKind(const char* name) {
  // A missing name counts as BINARY, SQLite's default collation.
  if (name == nullptr || sqlite3_stricmp(name, "BINARY") == 0) return sortkey::kCollBinary;
  if (sqlite3_stricmp(name, "NOCASE") == 0) return sortkey::kCollNocase;
  if (sqlite3_stricmp(name, "RTRIM") == 0) return sortkey::kCollRtrim;
  return kVersionKeyUnknownCollation;
}

}  // namespace

int versionKeyOfTable(const Table* table, const VaskmereColInfo& declared, VersionKey* key) {
  versionKeyClear(key);
  if (table == nullptr) return SQLITE_OK;
  if (table->iPKey >= 0) {
    key->alias = declaredColumnNamed(declared, table->aCol[table->iPKey].zCnName);
    return SQLITE_OK;
  }
  const Index* primaryKey = sqlite3PrimaryKeyIndex(const_cast<Table*>(table));
  if (primaryKey == nullptr || primaryKey->nKeyCol < 1) return SQLITE_OK;
  key->fields = static_cast<VersionKeyField*>(sqlite3_malloc64(sizeof(VersionKeyField) * primaryKey->nKeyCol));
  if (key->fields == nullptr) return SQLITE_NOMEM;
  // Set only after the allocation succeeded, so a failure leaves the count at 0 beside the null
  // pointer.
  key->fieldCount = primaryKey->nKeyCol;
  for (int i = 0; i < primaryKey->nKeyCol; ++i) {
    const int column = primaryKey->aiColumn[i];
    // A key column without a usable table column still gets a field, with declared -1, so later
    // fields keep their position in the key.
    const bool named = column >= 0 && column < table->nCol;
    key->fields[i] = VersionKeyField{
        named ? declaredColumnNamed(declared, table->aCol[column].zCnName) : -1,
        collationKind(primaryKey->azColl != nullptr ? primaryKey->azColl[i] : nullptr),
        (primaryKey->aSortOrder[i] & KEYINFO_ORDER_DESC) != 0,
        named && table->aCol[column].affinity >= SQLITE_AFF_NUMERIC,
    };
  }
  return SQLITE_OK;
}

int versionKeyOfCreateText(const char* createSql, const char* tableName, const VaskmereColInfo& declared,
                           VersionKey* key) {
  versionKeyClear(key);
  VaskmerePrivateSchema schema;
  const int rc = schema.createTable(createSql);
  if (rc == SQLITE_NOMEM) return rc;
  if (rc != SQLITE_OK) return SQLITE_OK;
  return versionKeyOfTable(sqlite3FindTable(schema.db(), tableName, "main"), declared, key);
}

void versionKeyClear(VersionKey* key) {
  // The schema hash is left as it is; only the key description is reset.
  sqlite3_free(key->fields);
  key->fields = nullptr;
  key->fieldCount = 0;
  key->alias = -1;
}
