/*
 * Combines the root of the schema table in the btree's catalog with the cookie, generation, flags
 * and object counts of the connection's parsed schema; a part that cannot be found keeps its
 * default values.
 */
#include "btree/schema_mark.h"

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"

SchemaMark schemaMarkOf(const ProllyBtree* p, int dbIndex) {
  SchemaMark mark;
  const TableEntry* schemaTable = catFind(&p->catalog, catalog_blob::kSchemaTableNumber);
  if (schemaTable != nullptr) mark.schemaRoot = schemaTable->root;
  const sqlite3* db = p->base.db;
  if (db == nullptr || dbIndex < 0 || dbIndex >= db->nDb || db->aDb[dbIndex].pSchema == nullptr) return mark;
  const Schema* schema = db->aDb[dbIndex].pSchema;
  mark.schema = schema;
  mark.cookie = schema->schema_cookie;
  mark.generation = schema->iGeneration;
  mark.flags = schema->schemaFlags;
  mark.tables = schema->tblHash.count;
  mark.indexes = schema->idxHash.count;
  return mark;
}
