/*
 * Lines up the tables of two revisions by name for a scan. The planner function packs the argument
 * constraints, and start reads them back, loads both catalogs and, when no single table is asked
 * for, builds the indexes that the walk and the rename tests rely on. next then goes through the
 * from entries, and after them through the to entries whose names the from side lacks. With a
 * table argument there is exactly one result, and renames are not looked for.
 */
#include "history/revision_tables.h"

#include <new>

#include "btree/catalog_blob.h"
#include "vc/rename_detection.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"

namespace {

constexpr uint32_t kSchemaTableNumber = 1;

// Entries without a name and the schema table's own entry are passed over by the walk and by the
// searches through the entry lists.
bool namedTable(const TableEntry& entry) { return entry.name != nullptr && entry.tableNumber != kSchemaTableNumber; }

const TableEntry* numberedNamed(const CatalogList& list, uint32_t number) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.entries[i].tableNumber == number && namedTable(list.entries[i])) return &list.entries[i];
  }
  return nullptr;
}

}  // namespace

void revisionTablesBestIndex(sqlite3_index_info* info, int fromColumn) {
  int used[3] = {-1, -1, -1};
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    const int argument = c.iColumn - fromColumn;
    if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && argument >= 0 && argument < 3) used[argument] = i;
  });
  info->idxNum = 0;
  // argvIndex counts from 1 without gaps, so an argument's place depends on which others are
  // bound: with only the to revision and the table, idxNum is 6 and the to revision lands in
  // argv[0].
  int packed = 0;
  for (int argument = 0; argument < 3; ++argument) {
    if (used[argument] < 0) continue;
    info->idxNum |= 1 << argument;
    info->aConstraintUsage[used[argument]].argvIndex = ++packed;
    info->aConstraintUsage[used[argument]].omit = 1;
  }
  info->estimatedCost = 1000;
}

// Also runs after a start that failed early, when the indexes are still zero-initialised.
RevisionTables::~RevisionTables() {
  statusCatalogIndexFree(&fromIndex_);
  statusCatalogIndexFree(&toIndex_);
}

int RevisionTables::start(sqlite3_vtab* vtab, const char* tableName, int plan, int argc, sqlite3_value** argv) {
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(vtab)->db;
  db_ = db;
  // Only when both revisions are bound are they argv[0] and argv[1], with the table name in
  // argv[2], so this test must come before the values are read.
  if ((plan & kRevisionFromArgument) == 0 || (plan & kRevisionToArgument) == 0 || argc < 2) {
    return vaskmereVtabSetError(vtab, "%s requires from_ref and to_ref", tableName) == SQLITE_OK ? SQLITE_ERROR
                                                                                                : SQLITE_NOMEM;
  }
  bool versioned = false;
  int rc = vaskmereVtabCheckVersioned(vtab, db, &versioned);
  if (rc != SQLITE_OK) return rc;
  if (!versioned) return SQLITE_ERROR;
  const auto* from = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* to = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if ((plan & kRevisionTableArgument) != 0 && argc > 2) {
    // A NULL table argument leaves table_ null and so gives the full walk.
    table_ = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  }
  rc = vaskmereResolveCatalogHashForRef(db, from, &fromHash_);
  if (rc == SQLITE_OK) rc = vaskmereResolveCatalogHashForRef(db, to, &toHash_);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &fromHash_, &from_.entries, &from_.count, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &toHash_, &to_.entries, &to_.count, nullptr);
  // Only the full walk uses the name and pair indexes. With a table argument they stay unbuilt,
  // which is why renamedTo and isRenameTarget must return before touching them.
  if (rc == SQLITE_OK && table_ == nullptr) rc = fromNames_.build(from_.entries, from_.count);
  if (rc == SQLITE_OK && table_ == nullptr) rc = toNames_.build(to_.entries, to_.count);
  if (rc == SQLITE_OK && table_ == nullptr) {
    rc = statusInitPairIndexes(&fromIndex_, &toIndex_, from_.entries, from_.count, to_.entries, to_.count);
  }
  return rc;
}

const TableEntry* RevisionTables::byNameIgnoringCase(const CatalogList& list, const char* name) const {
  for (int32_t i = 0; i < list.count; ++i) {
    if (namedTable(list.entries[i]) && sqlite3_stricmp(list.entries[i].name, name) == 0) return &list.entries[i];
  }
  return nullptr;
}

bool RevisionTables::hasTable(const char* name) const {
  return byNameIgnoringCase(from_, name) != nullptr || byNameIgnoringCase(to_, name) != nullptr;
}

int RevisionTables::next(RevisionTable* table) {
  if (done_) return SQLITE_DONE;
  // The row is returned even if neither catalog has the name; both entries are then null, and
  // hasTable tells the caller so.
  if (table_ != nullptr) {
    done_ = true;
    *table = RevisionTable{table_, byNameIgnoringCase(from_, table_), byNameIgnoringCase(to_, table_)};
    return SQLITE_ROW;
  }
  while (position_ < from_.count + to_.count) {
    // One counter covers both lists: with 3 from entries, position 4 is index 1 of the to entries.
    // It advances before the tests, so a skipped entry is not visited again.
    const int32_t at = position_++;
    if (at < from_.count) {
      const TableEntry& entry = from_.entries[at];
      if (!namedTable(entry)) continue;
      *table = RevisionTable{entry.name, &entry, toNames_.find(entry.name)};
      return SQLITE_ROW;
    }
    const TableEntry& entry = to_.entries[at - from_.count];
    // A name that the from side has as well was already returned, with both entries, in the first
    // part of the walk.
    if (!namedTable(entry) || fromNames_.find(entry.name) != nullptr) continue;
    *table = RevisionTable{entry.name, nullptr, &entry};
    return SQLITE_ROW;
  }
  done_ = true;
  return SQLITE_DONE;
}

const TableEntry* RevisionTables::renamedTo(const TableEntry* from) const {
  if (table_ != nullptr || from == nullptr) return nullptr;
  const TableEntry* partner = numberedNamed(to_, from->tableNumber);
  // If the from side already has the partner's name, that table existed before and is no rename.
  // The cheap tests come first, and the content test runs only on what is left.
  if (partner == nullptr || fromNames_.find(partner->name) != nullptr) return nullptr;
  return isRenamePairContent(db_, &fromIndex_, &toIndex_, from, partner) != 0 ? partner : nullptr;
}

bool RevisionTables::isRenameTarget(const TableEntry* to) const {
  if (table_ != nullptr || to == nullptr) return false;
  const TableEntry* source = numberedNamed(from_, to->tableNumber);
  // Goes back to the from entry with the same number, requires its name to be gone from the to
  // side, and then asks renamedTo, so both directions agree on a pair. The pointers can be
  // compared because both point into to_.entries.
  return source != nullptr && toNames_.find(source->name) == nullptr && renamedTo(source) == to;
}

int revisionTablesOpen(sqlite3_vtab* vtab, const char* tableName, int plan, int argc, sqlite3_value** argv,
                       RevisionTables** tables) {
  // sqlite3_malloc gives raw memory, so the object is constructed in place, and revisionTablesFree
  // must run the destructor by hand before sqlite3_free.
  void* memory = sqlite3_malloc(sizeof(RevisionTables));
  *tables = memory != nullptr ? new (memory) RevisionTables() : nullptr;
  return *tables != nullptr ? (*tables)->start(vtab, tableName, plan, argc, argv) : SQLITE_NOMEM;
}

void revisionTablesFree(RevisionTables** tables) {
  // A null pointer is accepted, and the pointer is nulled at the end, so a second call does
  // nothing.
  if (*tables == nullptr) return;
  (*tables)->~RevisionTables();
  sqlite3_free(*tables);
  *tables = nullptr;
}
