/*
 * Copies, removes and renumbers catalog entries so that staged and working catalogs can be mixed,
 * and stores the result as the staged catalog. Tables are matched by name; an index root has no
 * name and is reached through a schema row whose rootpage equals its table number, so entries and
 * schema rows have to be renumbered together. Loading yields both lists, numbering has to come
 * before entries pass from one to the other, and writing comes last, because it reorders the list
 * and records its hash in the session.
 */
#include "vc/catalog_lists.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "btree/schema_rows.h"
#include "btree/session.h"
#include "btree/sqlite_array.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc/session_revision.h"

namespace {

// Number 1 belongs to the schema table, so user objects start at 2. Schema rows with a smaller
// rootpage, such as views with 0, have no tree to renumber.
constexpr uint32_t kFirstUserTable = 2;
constexpr const char* kIndexType = "index";
constexpr const char* kStagedCatalog = "STAGED";

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Unlike sameName, this treats two nulls as equal, which suits CREATE text that may be missing on
// both sides.
bool sameOptionalText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool isIndexRowOf(const VaskmereSchemaEntry& row, const char* tableName) {
  return sameName(row.type, kIndexType) && sameName(row.tblName, tableName);
}

bool isNamedTableRoot(const TableEntry& entry) { return entry.tableNumber >= kFirstUserTable && entry.name != nullptr; }

const TableEntry* findUnnamedNumbered(const TableEntry* list, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i].name == nullptr && list[i].tableNumber == number) return &list[i];
  }
  return nullptr;
}

const VaskmereSchemaEntry* firstIndexRowNumbered(const VaskmereSchemaEntry* schema, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (sameName(schema[i].type, kIndexType) && static_cast<uint32_t>(schema[i].rootpage) == number) {
      return &schema[i];
    }
  }
  return nullptr;
}

const TableEntry* findNamedLinearly(const TableEntry* list, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (sameName(list[i].name, name)) return &list[i];
  }
  return nullptr;
}

int32_t countIndexRowsOf(const VaskmereSchemaEntry* schema, int32_t count, const char* tableName) {
  int32_t rows = 0;
  for (int32_t i = 0; i < count; i++) rows += isIndexRowOf(schema[i], tableName) ? 1 : 0;
  return rows;
}

// Frees the entry's name and closes the gap.
void removeEntryAt(TableEntry* list, int32_t* count, int32_t position) {
  sqlite3_free(list[position].name);
  // The ranges overlap, hence memmove. Removing position 2 of 5 entries shifts the last two down,
  // so a caller looping over the list must look at the same position again.
  std::memmove(&list[position], &list[position + 1], sizeof(TableEntry) * (*count - position - 1));
  (*count)--;
}

// Old number to new number of the staged objects, looked up by bisection once sealed.
class NumberMoves {
 public:
  explicit NumberMoves(uint32_t firstFresh) : nextFresh_(firstFresh) {}

  int add(uint32_t from, uint32_t to) { return moves_.push(Move{from, to}); }
  // The same counter serves the planning and the later pass over entries that have no move, so the
  // numbers it hands out do not collide.
  uint32_t fresh() { return nextFresh_++; }
  // Sorts by old number; of several moves of one number the first added stays.
  void seal() {
    // The sort has to be stable for the first added move to come first among equals: 5 to 9, 3 to
    // 4, 5 to 7 becomes 3 to 4, 5 to 9, 5 to 7, and the loop below keeps the first two.
    std::stable_sort(moves_.begin(), moves_.end(), [](const Move& a, const Move& b) { return a.from < b.from; });
    int32_t kept = 0;
    for (int32_t i = 0; i < moves_.size(); i++) {
      if (kept == 0 || moves_[kept - 1].from != moves_[i].from) moves_[kept++] = moves_[i];
    }
    moves_.truncate(kept);
  }
  // The new number, or 0 when the number does not move.
  uint32_t find(uint32_t from) const {
    // Bisection needs sorted moves, so a move added after the last seal may be missed.
    const Move* at = std::lower_bound(moves_.begin(), moves_.end(), from,
                                      [](const Move& m, uint32_t value) { return m.from < value; });
    return at != moves_.end() && at->from == from ? at->to : 0;
  }
  // Moves of a number to itself are recorded too, so a filled list does not by itself mean that
  // something must be rewritten.
  bool changesAnything() const {
    return std::any_of(moves_.begin(), moves_.end(), [](const Move& m) { return m.from != m.to; });
  }

 private:
  struct Move {
    uint32_t from;
    uint32_t to;
  };
  SqliteArray<Move> moves_;
  uint32_t nextFresh_;
};

// Rootpages count as well as entries: working numbers 1, 2 and 5 with a schema rootpage of 7 give
// 8, so a fresh number cannot meet an index known only from its row.
uint32_t firstNumberAbove(const TableEntry* working, int32_t workingCount, const VaskmereSchemaEntry* schema,
                          int32_t schemaCount) {
  uint32_t next = kFirstUserTable;
  for (int32_t i = 0; i < workingCount; i++) next = std::max(next, working[i].tableNumber + 1);
  for (int32_t i = 0; i < schemaCount; i++) next = std::max(next, static_cast<uint32_t>(schema[i].rootpage) + 1);
  return next;
}

// The moves of the staged schema rows: tables first (a table's number wins over an index that
// shares its tree), then indexes.
int planMoves(const SchemaCatalogRow* rows, int32_t rowCount, const CatalogNames& liveTables,
              const VaskmereNameIndex& liveRows, NumberMoves* moves) {
  for (int32_t i = 0; i < rowCount; i++) {
    const SchemaCatalogRow& row = rows[i];
    if (!sameName(row.type, "table") || row.rootpage < kFirstUserTable) continue;
    const TableEntry* live = liveTables.find(row.name);
    // If the staged table t has number 3 and the working t has 5, this records 3 to 5; a table the
    // working list lacks gets the next fresh number.
    const int rc = moves->add(row.rootpage, live != nullptr ? live->tableNumber : moves->fresh());
    if (rc != SQLITE_OK) return rc;
  }
  // Sealed between the passes because the index pass looks up the table moves with find.
  moves->seal();
  for (int32_t i = 0; i < rowCount; i++) {
    const SchemaCatalogRow& row = rows[i];
    if (!sameName(row.type, kIndexType) || row.rootpage < kFirstUserTable || moves->find(row.rootpage) != 0) continue;
    const auto* live = static_cast<const VaskmereSchemaEntry*>(addNameIndexFind(&liveRows, row.name));
    // A name alone is not enough: an index of the same name on another table is a different object
    // and gets a fresh number.
    const bool same = live != nullptr && sameName(live->type, kIndexType) && sameName(live->tblName, row.tblName) &&
                      live->rootpage >= static_cast<int32_t>(kFirstUserTable);
    const int rc = moves->add(row.rootpage, same ? static_cast<uint32_t>(live->rootpage) : moves->fresh());
    if (rc != SQLITE_OK) return rc;
  }
  // The index moves were appended behind the sorted table moves, so the list needs sorting again
  // before further lookups.
  moves->seal();
  return SQLITE_OK;
}

// A schema tree holding the rows with their new rootpages.
int rewriteSchemaTree(const CatalogTrees& trees, const SchemaCatalogRow* rows, int32_t rowCount,
                      const NumberMoves& moves, uint8_t flags, ProllyHash* root) {
  SchemaTableBuilder builder;
  for (int32_t i = 0; i < rowCount; i++) {
    // A result of 0 means no move, and the row then keeps its own rootpage, as a view's row does.
    const uint32_t moved = moves.find(rows[i].rootpage);
    const int rc = builder.add(rows[i].type, rows[i].name, rows[i].tblName, moved != 0 ? moved : rows[i].rootpage,
                               rows[i].sql);
    if (rc != SQLITE_OK) return rc;
  }
  return builder.finish(trees, flags, root);
}

}  // namespace

CatalogNames::~CatalogNames() { addNameIndexFree(&index_); }

// The list is borrowed and must stay in place while lookups run. It is recorded before the index
// is built, so that find can still search it when memory runs out.
int CatalogNames::build(const TableEntry* list, int32_t count) {
  addNameIndexFree(&index_);
  list_ = list;
  count_ = count;
  const int rc = vaskmereNameIndexInit(&index_, list, count, sizeof(TableEntry), offsetof(TableEntry, name));
  indexed_ = rc == SQLITE_OK;
  return rc;
}

const TableEntry* CatalogNames::find(const char* name) const {
  if (!indexed_) return findNamedLinearly(list_, count_, name);
  return static_cast<const TableEntry*>(addNameIndexFind(&index_, name));
}

// The name is copied before the array grows, so either failure leaves the caller's list as it was.
// The entry must not lie inside the same list, because growing may move the array before the entry
// is read.
int addAppendTableEntry(sqlite3_context* context, TableEntry** list, int32_t* count, const TableEntry* entry) {
  char* name = nullptr;
  if (entry->name != nullptr) {
    name = copyOwnedString(entry->name);
    if (name == nullptr) {
      if (context != nullptr) sqlite3_result_error_nomem(context);
      return SQLITE_NOMEM;
    }
  }
  auto* grown = static_cast<TableEntry*>(sqlite3_realloc64(*list, sizeof(TableEntry) * (*count + 1)));
  if (grown == nullptr) {
    sqlite3_free(name);
    if (context != nullptr) sqlite3_result_error_nomem(context);
    return SQLITE_NOMEM;
  }
  *list = grown;
  // The plain copy brings along the source's name and pending pointers; both are replaced at once
  // so that the two entries do not share them.
  grown[*count] = *entry;
  grown[*count].name = name;
  grown[*count].pending = nullptr;
  (*count)++;
  return SQLITE_OK;
}

// The schema must use the source list's numbers, since each root is found by its row's rootpage.
// On failure the entries appended so far stay in the list.
int addAppendIndexEntriesOfTable(sqlite3_context* context, TableEntry** list, int32_t* count,
                                 const TableEntry* source, int32_t sourceCount, const VaskmereSchemaEntry* schema,
                                 int32_t schemaCount, const char* tableName) {
  for (int32_t i = 0; i < schemaCount; i++) {
    if (!isIndexRowOf(schema[i], tableName) || schema[i].rootpage < static_cast<int32_t>(kFirstUserTable)) continue;
    const TableEntry* indexRoot = findUnnamedNumbered(source, sourceCount, static_cast<uint32_t>(schema[i].rootpage));
    // A row whose root the source does not hold is passed over without an error.
    if (indexRoot == nullptr) continue;
    const int rc = addAppendTableEntry(context, list, count, indexRoot);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// The schema must carry the numbers of this same list; rows from a differently numbered catalog
// would pick out the wrong roots.
void addRemoveIndexEntriesOfTable(TableEntry* list, int32_t* count, const VaskmereSchemaEntry* schema,
                                  int32_t schemaCount, const char* tableName) {
  int32_t i = 0;
  while (i < *count) {
    const TableEntry& entry = list[i];
    if (entry.name == nullptr && entry.tableNumber >= kFirstUserTable) {
      const VaskmereSchemaEntry* row = firstIndexRowNumbered(schema, schemaCount, entry.tableNumber);
      if (row != nullptr && sameName(row->tblName, tableName)) {
        removeEntryAt(list, count, i);
        // Skips the increment, because the next entry has just moved into this position.
        continue;
      }
    }
    i++;
  }
}

void vaskmereAlignStagedEntriesToWorking(const TableEntry* working, int32_t workingCount, TableEntry* staged,
                                         int32_t stagedCount) {
  CatalogNames names;
  (void)names.build(working, workingCount);  // without the index the lookups search linearly
  for (int32_t i = 0; i < stagedCount; i++) {
    // Unnamed index roots keep their numbers here, as there is no name to match them by.
    if (staged[i].name == nullptr) continue;
    if (const TableEntry* mate = names.find(staged[i].name)) staged[i].tableNumber = mate->tableNumber;
  }
}

// With 4 the largest staged number and 6 the largest working one, the first stale table gets 7 and
// the next 8.
void vaskmereRenumberStaleStagedEntries(TableEntry* staged, int32_t stagedCount, const TableEntry* working,
                                        int32_t workingCount) {
  uint32_t next = kFirstUserTable;
  for (int32_t i = 0; i < stagedCount; i++) next = std::max(next, staged[i].tableNumber + 1);
  for (int32_t i = 0; i < workingCount; i++) next = std::max(next, working[i].tableNumber + 1);
  CatalogNames names;
  (void)names.build(working, workingCount);  // without the index the lookups search linearly
  for (int32_t i = 0; i < stagedCount; i++) {
    // The check leaves out the schema table and the unnamed index roots, so only named tables
    // numbered 2 or more can change.
    if (isNamedTableRoot(staged[i]) && names.find(staged[i].name) == nullptr) staged[i].tableNumber = next++;
  }
}

// Rootpages are not compared, so an index that merely has another number counts as unchanged.
int vaskmereIndexSchemaRowsDifferForTable(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                          int32_t bCount, const char* tableName) {
  // The loop below looks only for rows of a in b; the count is what reveals an index that b has in
  // addition.
  if (countIndexRowsOf(a, aCount, tableName) != countIndexRowsOf(b, bCount, tableName)) return 1;
  for (int32_t i = 0; i < aCount; i++) {
    if (!isIndexRowOf(a[i], tableName)) continue;
    bool found = false;
    for (int32_t k = 0; k < bCount && !found; k++) {
      found = sameName(b[k].name, a[i].name) && sameOptionalText(b[k].sql, a[i].sql);
    }
    if (!found) return 1;
  }
  return 0;
}

int amTableStagedByName(const TableEntry* list, int32_t count, const char* name) {
  return findNamedLinearly(list, count, name) != nullptr ? 1 : 0;
}

int addWriteStagedCatalog(sqlite3* db, ChunkStore* store, TableEntry* list, int32_t count) {
  if (db == nullptr) return SQLITE_MISUSE;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || store == nullptr) return SQLITE_ERROR;
  // Catalogs are kept in table-number order, which the serializer's lookups rely on; entries
  // appended while staging would otherwise make the same tables serialize differently.
  std::stable_sort(list, list + count,
                   [](const TableEntry& a, const TableEntry& b) { return a.tableNumber < b.tableNumber; });
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = vaskmereSerializeCatalogEntriesForBtreeImpl(p, list, count, nullptr, 0, 0, &blob, &length);
  ProllyHash staged{};
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, &staged);
  sqlite3_free(blob);
  // The session is changed only after the store succeeded, so a failed write leaves its previous
  // staged hash in place.
  if (rc == SQLITE_OK) rc = vaskmereSetSessionStaged(db, &staged);
  return rc;
}

int addLoadWorkingAndStagedCatalogs(sqlite3* db, const ProllyHash* working, TableEntry** workingList,
                                    int32_t* workingCount, TableEntry** stagedList, int32_t* stagedCount) {
  *stagedList = nullptr;
  *stagedCount = 0;
  int rc = vaskmereLoadCatalog(db, working, workingList, workingCount, nullptr);
  if (rc != SQLITE_OK) return rc;
  ProllyHash staged{};
  rc = vaskmereResolveCatalogHashForRef(db, kStagedCatalog, &staged);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &staged, stagedList, stagedCount, nullptr);
  if (rc != SQLITE_OK) {
    // The working list had already loaded, so it is released here to give the caller nothing to
    // free after an error.
    vaskmereFreeCatalog(*workingList, *workingCount);
    *workingList = nullptr;
    *workingCount = 0;
  }
  return rc;
}

// Reads the staged schema rows, plans the moves and writes the new schema tree before touching the
// caller's arrays, so an error leaves entries and rows unchanged. For example, with staged t at 2
// and its index at 3, and working t at 3 and the index at 4, the moves are 2 to 3 and 3 to 4.
int addNumberStagedLikeWorking(sqlite3* db, const TableEntry* working, int32_t workingCount,
                               const VaskmereSchemaEntry* workingSchema, int32_t workingSchemaCount, TableEntry* staged,
                               int32_t stagedCount, VaskmereSchemaEntry* stagedSchema, int32_t stagedSchemaCount) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  TableEntry* schemaTable = nullptr;
  for (int32_t i = 0; i < stagedCount && schemaTable == nullptr; i++) {
    if (staged[i].tableNumber == 1) schemaTable = &staged[i];
  }
  // Without a schema table there are no rows to plan from, and the numbers stay as they are.
  if (schemaTable == nullptr) return SQLITE_OK;
  const CatalogTrees trees{&p->pStore->chunkStore, &p->pStore->cache};
  SchemaCatalogRow* rows = nullptr;
  int32_t rowCount = 0;
  ProllyHash schemaRoot{};
  uint8_t schemaFlags = 0;
  int rc = loadSchemaCatalogRows(trees, schemaTable, 1, &rows, &rowCount, &schemaRoot, &schemaFlags);
  if (rc != SQLITE_OK) return rc;
  CatalogNames liveTables;
  VaskmereNameIndex liveRows{};
  NumberMoves moves(firstNumberAbove(working, workingCount, workingSchema, workingSchemaCount));
  rc = liveTables.build(working, workingCount);
  if (rc == SQLITE_OK) {
    rc = vaskmereNameIndexInit(&liveRows, workingSchema, workingSchemaCount, sizeof(VaskmereSchemaEntry),
                               offsetof(VaskmereSchemaEntry, name));
  }
  if (rc == SQLITE_OK) rc = planMoves(rows, rowCount, liveTables, liveRows, &moves);
  ProllyHash movedRoot{};
  // When each object already has its working number, no tree is written and the arrays are left
  // alone.
  const bool rewrite = rc == SQLITE_OK && moves.changesAnything();
  if (rewrite) rc = rewriteSchemaTree(trees, rows, rowCount, moves, schemaFlags, &movedRoot);
  freeSchemaCatalogRows(rows, rowCount);
  addNameIndexFree(&liveRows);
  if (rc != SQLITE_OK || !rewrite) return rc;

  schemaTable->root = movedRoot;
  for (int32_t i = 0; i < stagedCount; i++) {
    TableEntry& entry = staged[i];
    if (entry.tableNumber < kFirstUserTable) continue;
    // Each entry is looked up once by its old number, so with moves 2 to 3 and 3 to 4 an entry
    // numbered 2 ends at 3 and is not carried on to 4.
    if (const uint32_t moved = moves.find(entry.tableNumber)) {
      entry.tableNumber = moved;
    } else if (const TableEntry* live = entry.name != nullptr ? liveTables.find(entry.name) : nullptr) {
      entry.tableNumber = live->tableNumber;
    } else {
      // Reached by entries with neither a planned move nor a working table of their name; the
      // counter continues above the numbers given out while planning.
      entry.tableNumber = moves.fresh();
    }
  }
  for (int32_t i = 0; i < stagedSchemaCount; i++) {
    if (stagedSchema[i].rootpage < static_cast<int32_t>(kFirstUserTable)) continue;
    // Uses the same moves as the entries, which keeps each index row's rootpage equal to the
    // number of its unnamed root.
    if (const uint32_t moved = moves.find(static_cast<uint32_t>(stagedSchema[i].rootpage))) {
      stagedSchema[i].rootpage = static_cast<int32_t>(moved);
    }
  }
  return SQLITE_OK;
}
