/*
 * Lists the tables that differ between two catalogs, by one of two routes. A filter naming a
 * single table leads to compareOneTable, which looks it up on each side; otherwise CatalogPair
 * loads both catalogs, walks the new one and then looks in the old one for names that are gone.
 * Both routes report through TableChanges::add, which applies the filter and copies the name.
 * Equal hashes are taken as equal content, so the rows of two versions of a table are not
 * compared.
 */
#include "history/table_changes.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "history/catalog_table.h"
#include "prolly/cursor.h"
#include "vc/catalog_lists.h"
#include "vc/schema_entries.h"

namespace {

constexpr uint32_t kSchemaTableNumber = 1;

// Two nulls are equal; a null and a text, even an empty one, are not.
bool sameText(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool isViewOrTrigger(const VaskmereSchemaEntry& row) { return sameText(row.type, "view") || sameText(row.type, "trigger"); }

bool holdsViewOrTrigger(const SchemaRows& rows) {
  for (int32_t i = 0; i < rows.count; ++i) {
    if (isViewOrTrigger(rows.entries[i])) return true;
  }
  return false;
}

// Whether some view or trigger row of `a` has no identical row in `b`.
bool viewOrTriggerMissingFrom(const SchemaRows& a, const SchemaRows& b) {
  for (int32_t i = 0; i < a.count; ++i) {
    const VaskmereSchemaEntry& row = a.entries[i];
    if (!isViewOrTrigger(row)) continue;
    bool found = false;
    for (int32_t j = 0; j < b.count && !found; ++j) {
      const VaskmereSchemaEntry& other = b.entries[j];
      found = sameText(row.type, other.type) && sameText(row.name, other.name) &&
              sameText(row.tblName, other.tblName) && sameText(row.sql, other.sql);
    }
    if (!found) return true;
  }
  return false;
}

// Whether the tree holds at least one row.
int holdsRows(sqlite3* db, const ProllyHash& root, bool* rows) {
  *rows = false;
  // An empty hash stands for a tree without rows, so there is nothing to count.
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(db);
  uint64_t count = 0;
  const int rc = prollySubtreeCount(&p->pStore->chunkStore, &p->pStore->cache, &root, &count);
  *rows = count > 0;
  return rc;
}

// Entries without a name are found too, unlike in the table comparisons, which skip them.
const TableEntry* numbered(const CatalogList& list, uint32_t number) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.entries[i].tableNumber == number) return &list.entries[i];
  }
  return nullptr;
}

// A catalog without a schema table gives a default hash, so two such catalogs compare as equal.
ProllyHash schemaRoot(const CatalogList& list) {
  const TableEntry* entry = numbered(list, kSchemaTableNumber);
  return entry != nullptr ? entry->root : ProllyHash{};
}

// Both catalogs, with their schema rows read once they are needed.
class CatalogPair {
 public:
  CatalogPair(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog, const char* label,
              TableChanges* changes)
      : db_(db), oldHash_(oldCatalog), newHash_(newCatalog), label_(label), changes_(changes) {}

  // Tables are matched by name, not number, so a renamed table gives two rows: the new name as
  // added by the first loop and the old name as dropped by the second.
  int compare() {
    int rc = vaskmereLoadCatalog(db_, &oldHash_, &old_.entries, &old_.count, nullptr);
    if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db_, &newHash_, &new_.entries, &new_.count, nullptr);
    if (rc == SQLITE_OK) rc = oldNames_.build(old_.entries, old_.count);
    if (rc == SQLITE_OK) rc = newNames_.build(new_.entries, new_.count);
    const bool onlySchemas = sameText(changes_->filter(), kViewsAndTriggersName);
    for (int32_t i = 0; rc == SQLITE_OK && i < new_.count; ++i) {
      const TableEntry& entry = new_.entries[i];
      // Tested before the name, so the schema table is never listed as a table of its own.
      if (entry.tableNumber == kSchemaTableNumber) {
        rc = compareViewsAndTriggers(entry.root);
      } else if (entry.name != nullptr && !onlySchemas) {
        rc = compareTable(entry);
      }
    }
    for (int32_t i = 0; rc == SQLITE_OK && !onlySchemas && i < old_.count; ++i) {
      const TableEntry& entry = old_.entries[i];
      if (entry.name == nullptr || entry.tableNumber == kSchemaTableNumber || newNames_.find(entry.name) != nullptr) {
        continue;
      }
      // A dropped table is always a schema change, but a data change only if it held rows.
      bool rows = false;
      rc = holdsRows(db_, entry.root, &rows);
      if (rc == SQLITE_OK) rc = changes_->add(entry.name, label_, rows, true);
    }
    return rc;
  }

 private:
  ProllyHash oldSchemaRoot() const { return schemaRoot(old_); }

  // Loads the schema rows of both sides at most once. The flag is set only when both loads
  // succeed, so a half-finished load is not taken for a complete one.
  int loadSchemas() {
    if (schemasLoaded_) return SQLITE_OK;
    int rc = loadSchemaFromCatalog(db_, &oldHash_, &oldSchema_.entries, &oldSchema_.count);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db_, &newHash_, &newSchema_.entries, &newSchema_.count);
    schemasLoaded_ = rc == SQLITE_OK;
    return rc;
  }

  // Checks the cheap conditions first: equal roots or a filter for another name end it before any
  // schema row is loaded. The root also moves when a table or index changes, so the view and
  // trigger rows themselves must then be compared.
  int compareViewsAndTriggers(const ProllyHash& newRoot) {
    if (oldSchemaRoot() == newRoot) return SQLITE_OK;
    const char* filter = changes_->filter();
    if (filter != nullptr && !sameText(filter, kViewsAndTriggersName)) return SQLITE_OK;
    int rc = loadSchemas();
    if (rc != SQLITE_OK) return rc;
    // Both directions are needed: the first finds rows added or altered, the second finds rows
    // that were only dropped.
    if (!viewOrTriggerMissingFrom(newSchema_, oldSchema_) && !viewOrTriggerMissingFrom(oldSchema_, newSchema_)) {
      return SQLITE_OK;
    }
    // A difference always counts as data, and as schema only when the old side had no view or
    // trigger. Creating the first view gives data and schema; adding a second, or dropping the
    // last, gives data alone.
    return changes_->add(kViewsAndTriggersName, label_, true, !holdsViewOrTrigger(oldSchema_));
  }

  // Reports a table missing from the old catalog as a schema change, plus a data change if it
  // holds rows. Otherwise the roots decide data, and the schema hash or the table's index rows
  // decide schema.
  int compareTable(const TableEntry& entry) {
    const char* filter = changes_->filter();
    if (filter != nullptr && !sameText(filter, entry.name)) return SQLITE_OK;
    const TableEntry* before = oldNames_.find(entry.name);
    if (before == nullptr) {
      bool rows = false;
      const int rc = holdsRows(db_, entry.root, &rows);
      return rc == SQLITE_OK ? changes_->add(entry.name, label_, rows, true) : rc;
    }
    const bool data = !(before->root == entry.root);
    bool schema = !(before->schemaHash == entry.schemaHash);
    // Indexes live in the schema table: when it is unchanged, so are they.
    if (!schema && !(oldSchemaRoot() == schemaRoot(new_))) {
      // The table's own hash is equal but something in the schema table moved, so its index rows
      // are compared.
      const int rc = loadSchemas();
      if (rc != SQLITE_OK) return rc;
      schema = vaskmereIndexSchemaRowsDifferForTable(oldSchema_.entries, oldSchema_.count, newSchema_.entries,
                                                     newSchema_.count, entry.name) != 0;
    }
    return data || schema ? changes_->add(entry.name, label_, data, schema) : SQLITE_OK;
  }

  sqlite3* db_;
  ProllyHash oldHash_;
  ProllyHash newHash_;
  const char* label_;
  TableChanges* changes_;
  CatalogList old_;
  CatalogList new_;
  CatalogNames oldNames_;
  CatalogNames newNames_;
  SchemaRows oldSchema_;
  SchemaRows newSchema_;
  bool schemasLoaded_ = false;
};

// One named table, looked up in each catalog without loading either whole.
int compareOneTable(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog, const char* label,
                    TableChanges* changes) {
  const char* table = changes->filter();
  ProllyHash roots[2]{};
  ProllyHash schemas[2]{};
  bool present[2]{};
  const ProllyHash* catalogs[2] = {&oldCatalog, &newCatalog};
  for (int side = 0; side < 2; ++side) {
    uint8_t flags = 0;
    // An empty catalog hash means a side with no tables. Not finding the table is an answer, not
    // an error; other failures end the comparison.
    const int rc = prollyHashIsEmpty(catalogs[side])
                       ? SQLITE_NOTFOUND
                       : historyTableInCatalog(db, *catalogs[side], table, &roots[side], &flags, &schemas[side]);
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) return rc;
    present[side] = rc == SQLITE_OK;
  }
  if (!present[0] && !present[1]) return SQLITE_OK;
  if (present[0] != present[1]) {
    bool rows = false;
    // Takes the root of the side that has the table: with present {false, true} it is roots[1], an
    // added table.
    const int rc = holdsRows(db, roots[present[1] ? 1 : 0], &rows);
    return rc == SQLITE_OK ? changes->add(table, label, rows, true) : rc;
  }
  const bool data = !(roots[0] == roots[1]);
  // Differing schema hashes settle the answer, so the schema rows are loaded only when the hashes
  // agree and an index might still differ.
  bool schema = true;
  if (schemas[0] == schemas[1]) {
    SchemaRows oldRows;
    SchemaRows newRows;
    int rc = loadSchemaFromCatalog(db, &oldCatalog, &oldRows.entries, &oldRows.count);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &newCatalog, &newRows.entries, &newRows.count);
    if (rc != SQLITE_OK) return rc;
    schema = vaskmereIndexSchemaRowsDifferForTable(oldRows.entries, oldRows.count, newRows.entries, newRows.count,
                                                   table) != 0;
  }
  return data || schema ? changes->add(table, label, data, schema) : SQLITE_OK;
}

}  // namespace

// Only the name is copied. `label` is kept as a pointer, so it must outlive the rows.
int TableChanges::add(const char* name, const char* label, bool dataChange, bool schemaChange) {
  if (filter_ != nullptr && std::strcmp(filter_, name) != 0) return SQLITE_OK;
  char* copy = copyOwnedString(name);
  if (copy == nullptr) return SQLITE_NOMEM;
  const int rc = rows_.push(TableChange{copy, label, static_cast<uint8_t>(dataChange), static_cast<uint8_t>(schemaChange)});
  // The array did not take the row, so the copy is still owned here.
  if (rc != SQLITE_OK) sqlite3_free(copy);
  return rc;
}

// Frees the names but not the labels, which are borrowed. The filter stays set for the next use.
void TableChanges::clear() {
  for (const TableChange& row : rows_) sqlite3_free(row.name);
  rows_.truncate(0);
}

int tableChangesBetween(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog, const char* label,
                        TableChanges* changes) {
  if (oldCatalog == newCatalog) return SQLITE_OK;
  const char* filter = changes->filter();
  // The views-and-triggers name is no catalog table to look up, so it takes the CatalogPair route,
  // where it limits the work to the schema table.
  if (filter != nullptr && std::strcmp(filter, kViewsAndTriggersName) != 0) {
    return compareOneTable(db, oldCatalog, newCatalog, label, changes);
  }
  return CatalogPair(db, oldCatalog, newCatalog, label, changes).compare();
}
