/*
 * Collects the rows of the merged schema table in an in-memory edit map, then flushes them as a
 * new tree whose root goes into the schema table's catalog entry. Tables come first, each followed
 * by the automatic indexes that SQLite itself derives from its text; explicit indexes, leftover
 * automatic indexes and the remaining objects follow. The writers share one Rows, which numbers
 * the rows and remembers the tables SQLite could describe, so the table pass must run before the
 * leftover pass. Where a name's row may come from several sides, mergedSchemaChoice picks it;
 * explicit indexes have their own rules in the two index passes.
 */
#include "merge/merged_schema_rows.h"

#include <cstddef>
#include <cstring>

#include "btree/prolly_btree.h"
#include "merge/index_columns.h"
#include "merge/schema_compare.h"
#include "prolly/mutate.h"
#include "record/record_build.h"
#include "vc/private_schema.h"

namespace {

// SQLite keeps its schema table at root page 1, so the catalog entry with this number is the one
// rebuilt.
constexpr uint32_t kSchemaTable = 1;

bool isType(const VaskmereSchemaEntry* entry, const char* type) {
  return entry != nullptr && entry->type != nullptr && std::strcmp(entry->type, type) == 0;
}

bool isConflictObject(const MergedSchemaInput& in, const char* name) {
  return name != nullptr && hasSchemaConflictObject(in.conflictTables, in.conflictTableCount, name);
}

// Table names are compared without regard to ASCII case, and an entry with no conflicting objects
// does not count.
bool tableHasConflictObjects(const MergedSchemaInput& in, const char* name) {
  for (int32_t i = 0; name != nullptr && i < in.conflictTableCount; i++) {
    const ConflictTable& table = in.conflictTables[i];
    if (table.objectCount > 0 && table.name != nullptr && sqlite3_stricmp(table.name, name) == 0) return true;
  }
  return false;
}

// Usable only within rebuildDisjointSchemaRows, which builds mergedNames before the writers run
// and frees it after them.
bool mergedHasName(const MergedSchemaInput& in, const char* name) {
  return addNameIndexFind(in.mergedNames, name) != nullptr;
}

// The side is told by address, not by content: the entry must point into a side's own array. A
// copy of a theirs row would not be recognised and would keep its old number.
bool fromTheirs(const MergeSides& sides, const VaskmereSchemaEntry* entry) {
  const MergeSchemaList& theirs = sides.theirsSchema;
  return entry >= theirs.entries && entry < theirs.entries + theirs.count;
}

// The rootpage a chosen row is written with: a theirs tree the second pass renumbered takes its
// new number.
uint32_t rootpageOf(const MergedSchemaInput& in, const VaskmereSchemaEntry* entry) {
  // The map speaks of theirs' numbers only, so a row of ours or the ancestor must bypass it even
  // if its number happens to appear there.
  const auto rootpage = static_cast<uint32_t>(entry->rootpage);
  return fromTheirs(*in.sides, entry) ? mergeRemappedNumber(in.rootMap, in.rootMapCount, rootpage) : rootpage;
}

// The rows being written, and the tables whose automatic indexes the SQL engine listed.
struct Rows {
  ProllyMutMap edits;
  // Row numbers rise in write order. SQLite loads the schema by rowid and expects an automatic
  // index's table to be loaded already, so a table's row must have the lower number.
  int64_t next = 1;
  const char** engineTables = nullptr;  // borrowed names
  int32_t engineTableCount = 0;
  Rows() { prollyMutMapInit(&edits, 1, 1); }
  // The map and the list are freed here, so Rows is handed on by pointer; a copy would free both
  // twice.
  ~Rows() {
    prollyMutMapFree(&edits);
    sqlite3_free(static_cast<void*>(engineTables));
  }
  bool listedByEngine(const char* table) const {
    for (int32_t i = 0; table != nullptr && i < engineTableCount; i++) {
      if (std::strcmp(engineTables[i], table) == 0) return true;
    }
    return false;
  }
};

// The value borrows the string, which must live until the record is built. A null pointer becomes
// SQL NULL, the form the sql column has for an automatic index.
RecordValue textValue(const char* text) {
  RecordValue value{};
  if (text == nullptr) {
    value.type = kRecordNull;
    return value;
  }
  value.type = kRecordText;
  value.data = reinterpret_cast<const uint8_t*>(text);
  value.length = static_cast<int32_t>(std::strlen(text));
  return value;
}

// Values follow SQLite's column order: type, name, tbl_name, rootpage, sql. A missing table name
// falls back to the object's own name. A row without type or name is skipped with SQLITE_OK,
// though callers have already used up its row number.
int writeRow(Rows* rows, int64_t rowNumber, const char* type, const char* name, const char* tblName, uint32_t rootpage,
             const char* sql) {
  if (type == nullptr || name == nullptr) return SQLITE_OK;
  RecordValue values[5] = {
      textValue(type), textValue(name), textValue(tblName != nullptr ? tblName : name), {}, textValue(sql)};
  values[3].type = kRecordInteger;
  values[3].integer = rootpage;
  int32_t length = 0;
  uint8_t* record = vaskmereBuildRecord(values, 5, &length);
  if (record == nullptr) return SQLITE_NOMEM;
  const int rc = prollyMutMapInsert(&rows->edits, nullptr, 0, rowNumber, record, length);
  sqlite3_free(record);
  return rc;
}

int writeEntry(Rows* rows, const VaskmereSchemaEntry& entry, uint32_t rootpage) {
  return writeRow(rows, rows->next++, entry.type, entry.name, entry.tblName, rootpage, entry.sql);
}

// The SQL engine's automatic indexes of a CREATE TABLE text, in the order it creates them, and
// whether each is the primary key, which this file keeps in the table's own tree.
struct AutoIndexes {
  char** names = nullptr;
  bool* sharesTableTree = nullptr;
  // Counts filled slots, not allocated ones. It grows only once a name has been copied, so the
  // destructor never reads an unset pointer after an early stop.
  int32_t count = 0;
  ~AutoIndexes() {
    for (int32_t i = 0; i < count; i++) sqlite3_free(names[i]);
    sqlite3_free(static_cast<void*>(names));
    sqlite3_free(sharesTableTree);
  }
};

// Creation order: sqlite_autoindex_<table>_<N> by N.
bool autoIndexBefore(const char* a, const char* b) {
  // The names compared share one table prefix, so a shorter one has fewer digits in N.
  // sqlite_autoindex_t_2 has 20 characters and sqlite_autoindex_t_10 has 21, so 2 comes first;
  // strcmp alone would put 10 first.
  const size_t aLength = std::strlen(a);
  const size_t bLength = std::strlen(b);
  return aLength != bLength ? aLength < bLength : std::strcmp(a, b) < 0;
}

// Creates the table in a private database and reads the result from SQLite's own Table and Index
// structures. Any type other than SQLITE_IDXTYPE_APPDEF, the mark of CREATE INDEX, is an automatic
// index.
int engineAutoIndexes(const char* createSql, const char* table, AutoIndexes* out) {
  sqlite3* db = nullptr;
  int rc = vaskmereOpenPrivateDatabase(&db);
  if (rc == SQLITE_OK) rc = vaskmereRunCommitCreateText(db, createSql, VaskmereCreateKind::kTable, table, nullptr);
  Table* created = rc == SQLITE_OK ? sqlite3FindTable(db, table, "main") : nullptr;
  int32_t total = 0;
  // This total is an upper bound: the copy loop also leaves out the primary key of a WITHOUT ROWID
  // table.
  for (Index* index = created != nullptr ? created->pIndex : nullptr; index != nullptr; index = index->pNext) {
    if (index->idxType != SQLITE_IDXTYPE_APPDEF) total++;
  }
  // With no automatic index the allocation is skipped, because sqlite3_malloc64(0) returns null
  // and would be taken for exhausted memory.
  if (total > 0) {
    out->names = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * static_cast<uint64_t>(total)));
    out->sharesTableTree = static_cast<bool*>(sqlite3_malloc64(sizeof(bool) * static_cast<uint64_t>(total)));
    if (out->names == nullptr || out->sharesTableTree == nullptr) rc = SQLITE_NOMEM;
  }
  for (Index* index = created != nullptr ? created->pIndex : nullptr; rc == SQLITE_OK && index != nullptr;
       index = index->pNext) {
    // A table without rowid is its primary key: the engine writes no row for it.
    if (index->idxType == SQLITE_IDXTYPE_APPDEF || (IsPrimaryKeyIndex(index) && !HasRowid(created))) continue;
    // The index and its name belong to the private database's schema, which goes away at the close
    // below, so the name is copied.
    char* name = sqlite3_mprintf("%s", index->zName);
    if (name == nullptr) {
      rc = SQLITE_NOMEM;
      break;
    }
    // One insertion-sort step that moves both arrays together. With _1 and _3 stored, _2 starts at
    // slot 2, shifts _3 there, stops at _1 and lands in slot 1.
    int32_t at = out->count++;
    const bool shares = IsPrimaryKeyIndex(index);
    for (; at > 0 && autoIndexBefore(name, out->names[at - 1]); at--) {
      out->names[at] = out->names[at - 1];
      out->sharesTableTree[at] = out->sharesTableTree[at - 1];
    }
    out->names[at] = name;
    out->sharesTableTree[at] = shares;
  }
  // Reached on success and failure alike, since errors above only leave the loop; closing a null
  // handle is a no-op.
  sqlite3_close_v2(db);
  return rc;
}

// The tree of an automatic index that has one of its own: the hidden index row of that name the
// merge chose, on this table.
const VaskmereSchemaEntry* hiddenIndexRow(const MergedSchemaInput& in, const char* name, const char* table) {
  const VaskmereSchemaEntry* choice = mergedSchemaChoice(*in.sides, in.conflictTables, in.conflictTableCount, name);
  // A null sql marks an automatic index; a row with text is an explicit index, which the index
  // passes write.
  if (!isType(choice, "index") || choice->sql != nullptr || choice->tblName == nullptr ||
      std::strcmp(choice->tblName, table) != 0) {
    return nullptr;
  }
  return choice;
}

int rememberEngineTable(Rows* rows, const char* table) {
  auto* grown = static_cast<const char**>(sqlite3_realloc64(
      static_cast<void*>(rows->engineTables), sizeof(char*) * (static_cast<uint64_t>(rows->engineTableCount) + 1)));
  // A failed realloc leaves the old array intact and still owned by rows, whose destructor frees
  // it.
  if (grown == nullptr) return SQLITE_NOMEM;
  grown[rows->engineTableCount++] = table;
  rows->engineTables = grown;
  return SQLITE_OK;
}

// The automatic-index rows of one merged table, as the SQL engine itself would write them for its
// definition: which indexes and their names come from the engine, not from the text.
int writeAutoIndexes(const MergedSchemaInput& in, Rows* rows, const VaskmereSchemaEntry& table, uint32_t tableNumber) {
  AutoIndexes indexes;
  int rc = engineAutoIndexes(table.sql, table.name, &indexes);
  // A text the engine refuses keeps the automatic-index rows the sides have.
  if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? rc : SQLITE_OK;
  // Recorded even when the table has no automatic index; otherwise writeHiddenIndex could bring
  // back one that a side had but the chosen definition lacks.
  rc = rememberEngineTable(rows, table.name);
  for (int32_t i = 0; rc == SQLITE_OK && i < indexes.count; i++) {
    const char* name = indexes.names[i];
    uint32_t rootpage = tableNumber;
    // The primary key's index keeps the table's own number. Any other needs the number of its own
    // tree, and without a chosen row to give one it gets no row.
    if (!indexes.sharesTableTree[i]) {
      const VaskmereSchemaEntry* own = hiddenIndexRow(in, name, table.name);
      if (own == nullptr) continue;
      rootpage = rootpageOf(in, own);
    }
    rc = writeRow(rows, rows->next++, "index", name, table.name, rootpage, nullptr);
  }
  return rc;
}

int writeTables(const MergedSchemaInput& in, Rows* rows) {
  for (int32_t i = 0; i < in.mergedCount; i++) {
    const TableEntry& entry = in.mergedCatalog[i];
    // The schema table, number 1, has no row describing itself.
    if (entry.name == nullptr || entry.tableNumber < 2) continue;
    const VaskmereSchemaEntry* choice =
        mergedSchemaChoice(*in.sides, in.conflictTables, in.conflictTableCount, entry.name);
    if (choice == nullptr) {
      // A table without a chosen row still uses up a number: if the first of two tables is
      // skipped, the second is written as row 2.
      rows->next++;
      continue;
    }
    // The number comes from the merged catalog, since the chosen row holds the one its own side
    // used.
    int rc = writeEntry(rows, *choice, entry.tableNumber);
    if (rc == SQLITE_OK && isType(choice, "table") && choice->sql != nullptr && choice->sql[0] != '\0') {
      rc = writeAutoIndexes(in, rows, *choice, entry.tableNumber);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// An index whose table is absent from the merged catalog is not written, as SQLite cannot load an
// index without its table.
bool explicitIndexOnMergedTable(const MergedSchemaInput& in, const VaskmereSchemaEntry& entry) {
  return entry.name != nullptr && isType(&entry, "index") && entry.sql != nullptr && mergedHasName(in, entry.tblName);
}

int writeOursIndexes(const MergedSchemaInput& in, Rows* rows) {
  const MergeSides& sides = *in.sides;
  for (int32_t i = 0; i < sides.oursSchema.count; i++) {
    const VaskmereSchemaEntry& entry = sides.oursSchema.entries[i];
    if (!explicitIndexOnMergedTable(in, entry)) continue;
    const char* name = entry.name;
    if (mergeSchemaFind(sides.ancSchema, name) != nullptr && mergeSchemaFind(sides.theirsSchema, name) == nullptr) {
      continue;  // theirs dropped it
    }
    // Among these cases, an index that only theirs changed is left to writeTheirsIndexes, so the
    // two passes do not both write the name.
    if (!mergeSchemaChanged(sides.ancSchema, sides.oursSchema, name) &&
        (isConflictObject(in, name) || tableHasConflictObjects(in, entry.tblName) ||
         (mergeSchemaFind(sides.theirsSchema, name) != nullptr &&
          mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, name)))) {
      continue;
    }
    const int rc = writeEntry(rows, entry, static_cast<uint32_t>(entry.rootpage));
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int writeTheirsIndexes(const MergedSchemaInput& in, Rows* rows) {
  const MergeSides& sides = *in.sides;
  for (int32_t i = 0; i < sides.theirsSchema.count; i++) {
    const VaskmereSchemaEntry& entry = sides.theirsSchema.entries[i];
    if (!explicitIndexOnMergedTable(in, entry)) continue;
    const char* name = entry.name;
    if (isConflictObject(in, name) || tableHasConflictObjects(in, entry.tblName)) continue;
    // An index theirs left as the ancestor had it was ours' to keep or drop, and writeOursIndexes
    // has settled that.
    if (!mergeSchemaChanged(sides.ancSchema, sides.theirsSchema, name)) continue;
    // When both sides changed or added the index, ours' version takes precedence and theirs is not
    // written beside it.
    if (mergeSchemaFind(sides.oursSchema, name) != nullptr &&
        mergeSchemaChanged(sides.ancSchema, sides.oursSchema, name)) {
      continue;
    }
    const VaskmereSchemaEntry* ancTable = mergeSchemaFind(sides.ancSchema, entry.tblName);
    const VaskmereSchemaEntry* oursTable = mergeSchemaFind(sides.oursSchema, entry.tblName);
    // An index over a column that ours removed from the table would not fit the merged definition.
    if (ancTable != nullptr && oursTable != nullptr &&
        mergeIndexColumnGoneFrom(entry.sql, ancTable->sql, oursTable->sql, nullptr)) {
      continue;
    }
    const auto own = static_cast<uint32_t>(entry.rootpage);
    uint32_t rootpage = mergeRemappedNumber(in.rootMap, in.rootMapCount, own);
    // An unchanged number means the map holds no new one for this tree. If ours has an index of
    // the same name on the same table, its number is used: theirs 9 with ours 7 gives 7, while a
    // mapping of 9 to 12 gives 12.
    if (rootpage == own) {
      const VaskmereSchemaEntry* ours = mergeSchemaFind(sides.oursSchema, name);
      if (isType(ours, "index") && ours->tblName != nullptr && std::strcmp(ours->tblName, entry.tblName) == 0) {
        rootpage = static_cast<uint32_t>(ours->rootpage);
      }
    }
    const int rc = writeEntry(rows, entry, rootpage);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Automatic indexes of tables whose definition the engine could not list them for.
int writeHiddenIndex(const MergedSchemaInput& in, Rows* rows, const char* name) {
  if (name == nullptr) return SQLITE_OK;
  const VaskmereSchemaEntry* choice = mergedSchemaChoice(*in.sides, in.conflictTables, in.conflictTableCount, name);
  if (choice == nullptr || choice->name == nullptr || !isType(choice, "index") || choice->sql != nullptr) {
    return SQLITE_OK;
  }
  // For a table SQLite described, writeAutoIndexes has written the indexes that belong; a row from
  // here would repeat one or revive one the definition no longer has.
  if (!mergedHasName(in, choice->tblName) || rows->listedByEngine(choice->tblName)) return SQLITE_OK;
  return writeEntry(rows, *choice, rootpageOf(in, choice));
}

int writeAuxObject(const MergedSchemaInput& in, Rows* rows, const char* name) {
  if (name == nullptr) return SQLITE_OK;
  const VaskmereSchemaEntry* choice = mergedSchemaChoice(*in.sides, in.conflictTables, in.conflictTableCount, name);
  if (choice == nullptr || choice->name == nullptr || choice->type == nullptr || isType(choice, "index")) {
    return SQLITE_OK;
  }
  // SQLite gives virtual tables rootpage 0. A table with a tree is the business of writeTables,
  // which works from the merged catalog.
  if (isType(choice, "table") && choice->rootpage != 0) return SQLITE_OK;
  if (isType(choice, "trigger") && choice->tblName != nullptr && sqlite3_stricmp(choice->tblName, choice->name) != 0 &&
      !mergedHasName(in, choice->tblName)) {
    return SQLITE_OK;
  }
  return writeEntry(rows, *choice, rootpageOf(in, choice));
}

// Calls `write` for every name of the ancestor, then of ours that the ancestor lacks, then of
// theirs that neither has.
template <typename Write>
int forEachName(const MergeSides& sides, Write write) {
  // A name held by several sides is visited once, at the first list that has it, so it cannot get
  // two rows. With a in the ancestor, a and b in ours, and b and c in theirs, the calls are a, b,
  // c.
  for (int32_t i = 0; i < sides.ancSchema.count; i++) {
    const int rc = write(sides.ancSchema.entries[i].name);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < sides.oursSchema.count; i++) {
    const char* name = sides.oursSchema.entries[i].name;
    if (mergeSchemaFind(sides.ancSchema, name) != nullptr) continue;
    const int rc = write(name);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < sides.theirsSchema.count; i++) {
    const char* name = sides.theirsSchema.entries[i].name;
    if (mergeSchemaFind(sides.ancSchema, name) != nullptr || mergeSchemaFind(sides.oursSchema, name) != nullptr) {
      continue;
    }
    const int rc = write(name);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// The rows of the merged schema table into a new tree that replaces the schema table's root.
int writeSchemaRows(const MergedSchemaInput& in, ProllyBtree* p, TableEntry* schemaTable) {
  Rows rows;
  int rc = writeTables(in, &rows);
  if (rc == SQLITE_OK) rc = writeOursIndexes(in, &rows);
  if (rc == SQLITE_OK) rc = writeTheirsIndexes(in, &rows);
  // Needs the engine table list that writeTables filled. It is a walk of its own so that every
  // leftover index is numbered before the first view or trigger.
  if (rc == SQLITE_OK) rc = forEachName(*in.sides, [&](const char* name) { return writeHiddenIndex(in, &rows, name); });
  if (rc == SQLITE_OK) rc = forEachName(*in.sides, [&](const char* name) { return writeAuxObject(in, &rows, name); });
  // The tree has not been written yet, so a failure in any writer just discards the edits and
  // leaves the old root in place.
  if (rc != SQLITE_OK) return rc;
  ProllyMutator mutator{&p->pStore->chunkStore, &p->pStore->cache, ProllyHash{},          &rows.edits,
                        schemaTable->flags,     ProllyHash{},      ProllyFlushPath::kNone};
  rc = prollyMutateFlush(&mutator);
  if (rc == SQLITE_OK) schemaTable->root = mutator.newRoot;
  return rc;
}

}  // namespace

const VaskmereSchemaEntry* mergedSchemaChoice(const MergeSides& sides, const ConflictTable* conflictTables,
                                              int32_t conflictTableCount, const char* name) {
  const VaskmereSchemaEntry* anc = mergeSchemaFind(sides.ancSchema, name);
  const VaskmereSchemaEntry* ours = mergeSchemaFind(sides.oursSchema, name);
  const VaskmereSchemaEntry* theirs = mergeSchemaFind(sides.theirsSchema, name);
  // Ours' answer may be null here, when ours has no row of that name; callers then write nothing
  // from this choice.
  if (name != nullptr && hasSchemaConflictObject(conflictTables, conflictTableCount, name)) return ours;
  const bool oursChanged = schemaEntriesDiffer(anc, ours) != 0;
  const bool theirsChanged = schemaEntriesDiffer(anc, theirs) != 0;
  if (oursChanged && !theirsChanged) return ours;
  // Null is a valid answer: if only theirs dropped the object, its missing row is the choice.
  if (theirsChanged && !oursChanged) return theirs;
  if (oursChanged && theirsChanged && ours == nullptr && theirs == nullptr) return nullptr;
  // Reached when neither side changed the row or both did. If one side dropped it and the other
  // altered it, with no conflict recorded, the altered row is kept.
  return ours != nullptr ? ours : theirs != nullptr ? theirs : anc;
}

int rebuildDisjointSchemaRows(const MergedSchemaInput& in) {
  TableEntry* schemaTable = nullptr;
  for (int32_t i = 0; i < in.mergedCount && schemaTable == nullptr; i++) {
    if (in.mergedCatalog[i].tableNumber == kSchemaTable) schemaTable = &in.mergedCatalog[i];
  }
  if (schemaTable == nullptr) return SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(in.db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  VaskmereNameIndex names{};
  int rc =
      vaskmereNameIndexInit(&names, in.mergedCatalog, in.mergedCount, sizeof(TableEntry), offsetof(TableEntry, name));
  if (rc != SQLITE_OK) return rc;
  // The input is const, so the name index goes into a copy. The copy is shallow: mergedCatalog
  // still points at the caller's entries, which is how the new root reaches the caller.
  MergedSchemaInput indexed = in;
  indexed.mergedNames = &names;
  rc = writeSchemaRows(indexed, p, schemaTable);
  addNameIndexFree(&names);
  return rc;
}
