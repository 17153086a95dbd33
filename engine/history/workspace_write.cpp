/*
 * Moves a single row change into or out of the staged catalog, or puts the staged version of a row
 * back into the working table. Staging loads the staged catalog into a list in memory, edits the
 * table's tree and then its index trees, updating the roots in that list, and stores the list as
 * the new staged catalog as its last step. Discarding leaves the staged catalog alone and goes
 * through the raw row mutation of the working table. The refusals come before the write
 * transaction is prepared, so a refused write has touched nothing.
 */
#include "history/workspace_write.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/index_row_delta.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "prolly/mutate.h"
#include "vc/catalog_lists.h"
#include "vc/clustered_key.h"
#include "vc/schema_entries.h"

namespace {

// The format takes one %s, the table name. The result is SQLITE_NOMEM when the message itself
// could not be set.
int refuse(VaskmerePerTableVtab* table, const char* format) {
  return vaskmereVtabSetError(&table->vtab.base, format, table->table) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
}

// The checks every write makes before it changes anything.
int checkWritable(VaskmerePerTableVtab* table, Table** live) {
  sqlite3* db = table->vtab.db;
  ProllyBtree* p = mainProllyBtree(db);
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned || prollyHashIsEmpty(&p->session.head)) {
    return refuse(table, "vask_workspace_%s: the database has no commit to compare with");
  }
  *live = sqlite3FindTable(db, table->table, "main");
  // A table not found in the live schema is no error here: updateStagedIndexes then has nothing to
  // do, and discarding does not use the pointer.
  return SQLITE_OK;
}

constexpr const char* kLayoutMessage =
    "vask_workspace_%s: the table's definition differs between the staged and the working table; stage the whole "
    "table with vask_add first";

constexpr const char* kIndexesMessage =
    "vask_workspace_%s: the table's indexes differ between the staged and the working table; stage the whole table "
    "with vask_add first";

// The result points into the list, so a root changed through it is what gets stored when the list
// is written. Names are compared with case.
TableEntry* namedEntry(CatalogList& list, const char* name) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.entries[i].name != nullptr && std::strcmp(list.entries[i].name, name) == 0) return &list.entries[i];
  }
  return nullptr;
}

// Looks only at entries without a name, which is how indexes are listed; a named table with the
// same number is passed over.
TableEntry* numberedEntry(CatalogList& list, int32_t number) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.entries[i].tableNumber == static_cast<uint32_t>(number) && list.entries[i].name == nullptr) {
      return &list.entries[i];
    }
  }
  return nullptr;
}

// The staged tree's current record of the row (rebuilt from the key where its value is empty);
// null when the key is absent.
int previousRecord(sqlite3* db, ProllyStore* store, const TableEntry& entry, const char* tableName,
                   const WorkspaceRow& row, uint8_t** record, int32_t* length) {
  // Three results are possible: key absent, record stored, or key found with no stored record. The
  // last one, for byte keys, means the row lives in its key and is rebuilt from it. The caller
  // frees the record.
  bool found = false;
  int rc = readRowValue(store, &entry, row.keyBytes, row.keyLength, row.key, record, length, &found);
  if (rc == SQLITE_OK && found && *record == nullptr && !row.intKey) {
    rc = vaskmereRecordFromClusteredKey(db, tableName, row.keyBytes, row.keyLength, record, length);
  }
  return rc;
}

// Whether the staged table has exactly the working table's indexes, each defined alike: the staged
// entries are built from the working definitions, so an index the staged table lacks, holds alone
// or defines otherwise would be left out of step.
int sameIndexesAsWorking(sqlite3* db, SchemaRows& staged, const char* tableName, bool* same) {
  *same = true;
  // Names are unique, so finding each working index among the staged ones and having equal counts
  // proves the sets equal. With a and b in the working table and a, b and c staged, both lookups
  // succeed and only the counts 2 and 3 show the difference.
  int32_t stagedCount = 0;
  for (int32_t i = 0; i < staged.count; ++i) {
    const VaskmereSchemaEntry& entry = staged.entries[i];
    if (entry.type != nullptr && std::strcmp(entry.type, "index") == 0 && entry.tblName != nullptr &&
        sqlite3StrICmp(entry.tblName, tableName) == 0) {
      ++stagedCount;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE", -1, &stmt,
      nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(stmt, 1, tableName, -1, SQLITE_STATIC);
  int32_t workingCount = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++workingCount;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const VaskmereSchemaEntry* found = name != nullptr ? findSchemaEntry(staged.entries, staged.count, name) : nullptr;
    // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have no sql, so two nulls count as
    // alike. Otherwise the text must match byte for byte, and even different spacing makes the
    // indexes differ.
    if (found == nullptr || found->type == nullptr || std::strcmp(found->type, "index") != 0 ||
        (sql == nullptr) != (found->sql == nullptr) || (sql != nullptr && std::strcmp(sql, found->sql) != 0)) {
      *same = false;
    }
  }
  sqlite3_finalize(stmt);
  // A step error also ends the loop, and the counts would then mean nothing.
  if (rc != SQLITE_DONE) return rc;
  if (workingCount != stagedCount) *same = false;
  return SQLITE_OK;
}

// Brings the staged entries of the table's indexes from the previous record to the written one.
// The staged catalog numbers its objects on its own, so indexes are found through its schema rows.
int updateStagedIndexes(sqlite3* db, ProllyStore* store, SchemaRows& schema, CatalogList& list, Table* live,
                        const WorkspaceRow& row, const uint8_t* previous, int32_t previousLength,
                        const uint8_t* written, int32_t writtenLength) {
  if (live == nullptr || live->pIndex == nullptr || (previous == nullptr && written == nullptr)) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (Index* index = live->pIndex; rc == SQLITE_OK && index != nullptr; index = index->pNext) {
    // In a WITHOUT ROWID table the primary key index is the table's own tree, which the caller has
    // already changed.
    if (IsPrimaryKeyIndex(index) && !HasRowid(live)) continue;
    // The live index gives only the name and definition. If the index has number 5 in the working
    // catalog and 7 in the staged one, the staged schema row yields 7, and that entry is edited.
    const VaskmereSchemaEntry* found = findSchemaEntry(schema.entries, schema.count, index->zName);
    TableEntry* entry = found != nullptr ? numberedEntry(list, found->rootpage) : nullptr;
    if (entry == nullptr) return SQLITE_CORRUPT;
    // Changes the entry's root in place, which reaches the staged catalog only when the caller
    // stores the list. A null record stands for a side without the row.
    rc = vaskmereIndexApplyRowDelta(db, store, &entry->root, entry->flags, live, index, row.key, previous,
                                    previousLength, written, writtenLength);
  }
  return rc;
}

}  // namespace

int workspaceStageRow(VaskmerePerTableVtab* table, const WorkspaceRow& row, bool stage) {
  sqlite3* db = table->vtab.db;
  Table* live = nullptr;
  int rc = checkWritable(table, &live);
  if (rc != SQLITE_OK) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  // An empty hash means nothing is staged yet; the head catalog is then the base, so the first
  // staged row yields the head plus that one change.
  ProllyHash catalog = p->session.work.staged;
  if (prollyHashIsEmpty(&catalog) && (rc = vaskmereGetHeadCatalogHash(db, &catalog)) != SQLITE_OK) return rc;
  CatalogList list;
  rc = vaskmereLoadCatalog(db, &catalog, &list.entries, &list.count, nullptr);
  if (rc != SQLITE_OK) return rc;
  TableEntry* entry = namedEntry(list, table->table);
  if (entry == nullptr) return SQLITE_NOTFOUND;
  // Null means the chosen side has no row. Staging a deleted row therefore deletes its key, and
  // unstaging it inserts the old value again.
  const uint8_t* value = stage ? row.newValue : row.oldValue;
  const int32_t valueLength = stage ? row.newValueLength : row.oldValueLength;
  // A record of another definition would be read with the staged table's columns.
  if (value != nullptr && !(entry->schemaHash == (stage ? row.newSchema : row.oldSchema))) {
    return refuse(table,
                  stage ? kLayoutMessage
                        : "vask_workspace_%s: the table's definition differs between the head commit and the staged "
                          "table; unstage the whole table with vask_reset first");
  }
  SchemaRows schema;
  rc = loadSchemaFromCatalog(db, &catalog, &schema.entries, &schema.count);
  bool sameIndexes = true;
  if (rc == SQLITE_OK) rc = sameIndexesAsWorking(db, schema, table->table, &sameIndexes);
  if (rc != SQLITE_OK) return rc;
  if (!sameIndexes) return refuse(table, kIndexesMessage);
  // Has to precede the first tree write, so that a rollback covers it.
  rc = vaskmereEnsureWriteTxnAndSavepoints(db);
  if (rc != SQLITE_OK) return rc;
  ProllyStore* store = p->pStore;
  uint8_t* previous = nullptr;
  int32_t previousLength = 0;
  // Read from the staged tree before it changes, because the index entries to remove are those of
  // the record stored there now, not necessarily of either side of the listed row.
  rc = previousRecord(db, store, *entry, table->table, row, &previous, &previousLength);
  // Only the bits for the kind of key are passed on.
  const uint8_t flags = entry->flags & (prolly::kTableIntKey | prolly::kTableBlobKey);
  // The new root gets its own variable, so the entry keeps the old one if the mutation fails.
  ProllyHash root{};
  if (rc == SQLITE_OK && value != nullptr) {
    rc = prollyMutateInsert(&store->chunkStore, &store->cache, &entry->root, flags, row.keyBytes, row.keyLength,
                            row.key, value, valueLength, &root);
  } else if (rc == SQLITE_OK) {
    rc = prollyMutateDelete(&store->chunkStore, &store->cache, &entry->root, flags, row.keyBytes, row.keyLength,
                            row.key, &root);
  }
  if (rc == SQLITE_OK) {
    entry->root = root;
    int32_t writtenLength = 0;
    // Indexes need the full record, while the stored value may be empty for a row that lives in
    // its key.
    const uint8_t* written = workspaceRowRecord(row, stage, &writtenLength);
    rc = updateStagedIndexes(db, store, schema, list, live, row, previous, previousLength, written, writtenLength);
  }
  sqlite3_free(previous);
  // Until this call the changed roots exist only in the list, so any earlier failure leaves the
  // session's staged catalog as it was.
  if (rc == SQLITE_OK) rc = addWriteStagedCatalog(db, &store->chunkStore, list.entries, list.count);
  return rc;
}

// Expects an unstaged row and does not check this itself; wsUpdate refuses staged rows before
// calling it.
int workspaceDiscardRow(VaskmerePerTableVtab* table, const WorkspaceRow& row) {
  Table* live = nullptr;
  int rc = checkWritable(table, &live);
  if (rc != SQLITE_OK) return rc;
  // An added row has no staged record to write back, only a key to delete, so differing
  // definitions do not matter for it.
  if (row.kind != prolly::kDiffAdded && !(row.oldSchema == row.newSchema)) return refuse(table, kLayoutMessage);
  return vaskmereApplyRawRowMutation(table->vtab.db, table->table, row.keyBytes, row.keyLength, row.key, row.oldValue,
                                     row.oldValueLength);
}
