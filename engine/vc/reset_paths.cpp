/*
 * Takes named tables out of the staging area by making their staged entries equal to the head's
 * again. Both catalogs and their schema rows are loaded into memory, each name edits the staged
 * list there, and the schema table is then rebuilt once for all the names touched. The staged
 * catalog is written last, so a failure on any name leaves the stored one as it was.
 */
#include "vc/reset_paths.h"

#include <algorithm>

#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "vc/catalog_lists.h"
#include "vc/owned_names.h"
#include "vc/rename_detection.h"

namespace {

constexpr uint32_t kSchemaTable = 1;

// The schema table is passed over, so it cannot be unstaged by name. The result points into the
// list and stops being valid once an entry is removed or appended.
TableEntry* findNamedNoCase(TableEntry* list, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i].name != nullptr && list[i].tableNumber != kSchemaTable && sqlite3_stricmp(list[i].name, name) == 0) {
      return &list[i];
    }
  }
  return nullptr;
}

TableEntry* findNumbered(TableEntry* list, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i].tableNumber == number) return &list[i];
  }
  return nullptr;
}

// The entry must point into this list, since its position is computed from the pointer. Later
// entries move down by one, so pointers to them held from before now refer to their successors.
void removeEntry(CatalogList* list, const TableEntry* entry) {
  const auto at = static_cast<int32_t>(entry - list->entries);
  sqlite3_free(list->entries[at].name);
  for (int32_t i = at + 1; i < list->count; i++) list->entries[i - 1] = list->entries[i];
  list->count--;
}

// Working state of one reset. load() must come first, then unstage() for each name, then
// rebuildSchemaTable(), which needs the complete set of names and the final staged entries.
struct Unstaging {
  sqlite3* db;
  CatalogList head;
  CatalogList staged;
  SchemaRows headSchema;
  SchemaRows stagedSchema;
  OwnedNames names;  // the tables whose schema rows come from the head

  explicit Unstaging(sqlite3* connection) : db(connection) {}

  int load() {
    ProllyHash headHash{};
    int rc = vaskmereGetHeadCatalogHash(db, &headHash);
    const ProllyHash& session = mainProllyBtree(db)->session.work.staged;
    // An empty staged hash means nothing has been staged, so the head catalog stands in for it.
    const ProllyHash stagedHash = prollyHashIsEmpty(&session) ? headHash : session;
    if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &headHash, &head.entries, &head.count, nullptr);
    if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &stagedHash, &staged.entries, &staged.count, nullptr);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &headHash, &headSchema.entries, &headSchema.count);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &stagedHash, &stagedSchema.entries, &stagedSchema.count);
    // Staged objects the head also has take the head's numbers, so entries copied from the head fit.
    if (rc == SQLITE_OK) {
      rc = addNumberStagedLikeWorking(db, head.entries, head.count, headSchema.entries, headSchema.count,
                                      staged.entries, staged.count, stagedSchema.entries, stagedSchema.count);
    }
    return rc;
  }

  // Removes a staged table's entry and the trees of its indexes.
  int dropStaged(TableEntry* entry) {
    // Recorded before the removal, which frees entry->name; the index removal below then uses the
    // name held in names. The staged schema rows stay untouched, as they tell which indexes belong
    // to the table.
    const int rc = names.add(entry->name);
    if (rc != SQLITE_OK) return rc;
    const char* name = names.at(names.size() - 1);
    removeEntry(&staged, entry);
    addRemoveIndexEntriesOfTable(staged.entries, &staged.count, stagedSchema.entries, stagedSchema.count, name);
    return SQLITE_OK;
  }

  int unstage(const char* requested) {
    const TableEntry* atHead = findNamedNoCase(head.entries, head.count, requested);
    TableEntry* stagedEntry = findNamedNoCase(staged.entries, staged.count, requested);
    if (atHead == nullptr && stagedEntry == nullptr) return SQLITE_NOTFOUND;
    // The head does not know the table, so it was newly staged, and unstaging it means dropping
    // it.
    if (atHead == nullptr) return dropStaged(stagedEntry);
    const TableEntry* mate = nullptr;
    int rc = vaskmereCatalogRenameMate(db, head.entries, head.count, staged.entries, staged.count, atHead, 1, &mate);
    if (rc != SQLITE_OK) return rc;
    // With "a" at the head and "b" staged as its new name, unstaging "a" drops "b" here and puts
    // "a" back below. A mate whose name differs only in case is left to the next step, which finds
    // it by name.
    if (mate != nullptr && sqlite3_stricmp(mate->name, atHead->name) != 0) {
      rc = dropStaged(const_cast<TableEntry*>(mate));
      if (rc != SQLITE_OK) return rc;
      // Looked up again because dropStaged shifted the array under the earlier pointer.
      stagedEntry = findNamedNoCase(staged.entries, staged.count, atHead->name);
    }
    if (stagedEntry != nullptr) {
      rc = dropStaged(stagedEntry);
      if (rc != SQLITE_OK) return rc;
    }
    // Whatever else holds the head's number in the staged catalog is an object the head numbers
    // otherwise; it moves above every number in use.
    if (TableEntry* clash = findNumbered(staged.entries, staged.count, atHead->tableNumber)) {
      // If the head's table has number 4, a staged object also holds 4 and the highest number in
      // either catalog is 9, that object becomes 10.
      clash->tableNumber = nextFreeNumber();
    }
    rc = addAppendTableEntry(nullptr, &staged.entries, &staged.count, atHead);
    if (rc == SQLITE_OK) {
      // The indexes come back with their table, picked by the head's schema rows, because
      // dropStaged removed the staged ones.
      rc = addAppendIndexEntriesOfTable(nullptr, &staged.entries, &staged.count, head.entries, head.count,
                                        headSchema.entries, headSchema.count, atHead->name);
    }
    // Needed for a table whose drop was staged, where dropStaged never ran for this name.
    // Otherwise the name may now be in names twice.
    return rc == SQLITE_OK ? names.add(atHead->name) : rc;
  }

  uint32_t nextFreeNumber() const {
    // Starting at the schema table's number keeps the result at 2 or more even with empty lists.
    // Both catalogs are scanned so that the new number cannot collide with a head entry copied in
    // later.
    uint32_t highest = kSchemaTable;
    for (int32_t i = 0; i < staged.count; i++) highest = std::max(highest, staged.entries[i].tableNumber);
    for (int32_t i = 0; i < head.count; i++) highest = std::max(highest, head.entries[i].tableNumber);
    return highest + 1;
  }

  // The staged schema table takes the head's rows for every named table.
  int rebuildSchemaTable() {
    TableEntry* headSchemaTable = findNumbered(head.entries, head.count, kSchemaTable);
    TableEntry* current = findNumbered(staged.entries, staged.count, kSchemaTable);
    if (headSchemaTable == nullptr && current == nullptr) return SQLITE_OK;
    const ProllyHash source = headSchemaTable != nullptr ? headSchemaTable->root : ProllyHash{};
    // current cannot be null in the second case, because the return above already handled both
    // being absent.
    const uint8_t sourceFlags = headSchemaTable != nullptr ? headSchemaTable->flags : current->flags;
    ProllyHash root{};
    const int rc = vaskmereBuildNamedStageMasterRoot(
        db, &source, sourceFlags, current != nullptr ? &current->root : nullptr,
        current != nullptr ? current->flags : 0, names.data(), names.size(), staged.entries, staged.count, 0, &root);
    if (rc != SQLITE_OK) return rc;
    if (current != nullptr) {
      current->root = root;
      return SQLITE_OK;
    }
    // Only the head has a schema table at this point, so its entry serves as the pattern and just
    // the root is replaced.
    TableEntry schemaTable = *headSchemaTable;
    schemaTable.root = root;
    return addAppendTableEntry(nullptr, &staged.entries, &staged.count, &schemaTable);
  }
};

}  // namespace

int resetStageNamedPaths(sqlite3* db, ChunkStore* store, const char* const* names, int32_t count) {
  if (db == nullptr) return SQLITE_MISUSE;
  // Must precede load(), which uses the main database's tree without testing it for null.
  if (mainProllyBtree(db) == nullptr || store == nullptr) return SQLITE_ERROR;
  Unstaging unstaging(db);
  int rc = unstaging.load();
  // Names are handled in order against the same lists, so each sees the edits of those before it.
  // The first failure, such as SQLITE_NOTFOUND for an unknown name, ends the loop and skips the
  // write.
  for (int32_t i = 0; i < count && rc == SQLITE_OK; i++) rc = unstaging.unstage(names[i]);
  if (rc == SQLITE_OK) rc = unstaging.rebuildSchemaTable();
  if (rc == SQLITE_OK) rc = addWriteStagedCatalog(db, store, unstaging.staged.entries, unstaging.staged.count);
  return rc;
}
