/*
 * Compares two table catalogs and appends a status row for each difference it reports, tagged with
 * the caller's staged flag. Both catalogs are loaded first; a full comparison then runs a fixed
 * series of passes over renames, views and triggers, new or modified entries, deleted entries and
 * indexes. The rename passes mark the entries they take so that the new and deleted passes skip
 * them, and the index pass looks at the rows already appended before it adds one. With a filter
 * name a shorter path looks up just that name, and falls back to the full series with a row filter
 * when a catalog holds unnamed entries.
 */
#include "vc/status_compare.h"

#include <cstring>
#include <initializer_list>

#include "btree/array_growth.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "prolly/tree_diff.h"
#include "record/record_parse_strict.h"
#include "vc/catalog_index.h"
#include "vc/catalog_lists.h"
#include "vc/ignore_rules.h"
#include "vc/rename_detection.h"
#include "vc/schema_entries.h"

namespace {

constexpr int32_t kFirstRowCapacity = 16;
// Keeps the byte size of the whole row array within INT32_MAX, so that the int32_t count and
// capacity cannot overflow.
constexpr int32_t kMaxRows = static_cast<int32_t>(INT32_MAX / sizeof(VaskmereStatusRow));
// Renames are sought only while both catalogs are at most this large: the content search tests
// every pair of unmatched tables.
constexpr int32_t kMaxRenameEntries = 4096;
// Table number 1 is the schema table, which is compared through its rows; the passes over tables
// start at number 2.
constexpr uint32_t kSchemaTableNumber = 1;
constexpr uint32_t kFirstTableNumber = 2;
constexpr const char* kRenameSeparator = " -> ";
constexpr const char* kAutoIndexPrefix = "sqlite_autoindex_";
// In SQLite's record format an odd serial type from 13 up is text of (type - 13) / 2 bytes, and an
// even one from 12 up is a blob.
constexpr uint32_t kFirstTextSerialType = 13;

// A null text equals nothing, not even another null, so a schema row with a missing field matches
// no type and no table.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Accepts null, so the result of a catalog lookup can be passed straight in.
bool namedTableRoot(const TableEntry* entry) {
  return entry != nullptr && entry->tableNumber >= kFirstTableNumber && entry->name != nullptr;
}

// SQLite gives such names to the indexes it makes for UNIQUE and PRIMARY KEY constraints: the
// prefix, the table name, an underscore and a number. The name must not be null.
bool isAutoIndexName(const char* name) {
  return std::strncmp(name, kAutoIndexPrefix, std::strlen(kAutoIndexPrefix)) == 0;
}

// A considered index row: an index's schema row that is not an automatic index.
bool isConsideredIndexRow(const VaskmereSchemaEntry& entry) {
  return sameText(entry.type, "index") && entry.tblName != nullptr && !isAutoIndexName(entry.name);
}

bool isViewOrTriggerType(const char* type) { return sameText(type, "view") || sameText(type, "trigger"); }

// Whether a schema record's first field is the text "view" or "trigger"; a record that does not
// parse is neither.
bool isViewOrTriggerRecord(const uint8_t* record, int32_t length, VaskmereParsedRecord* parsed) {
  // The strict parse has to succeed before the serial type and offset are read. A null record is
  // neither type, so callers can pass both sides of a change unchecked.
  if (record == nullptr || vaskmereParseRecordStrict(record, length, parsed) != SQLITE_OK || parsed->nField < 1) {
    return false;
  }
  const uint32_t type = parsed->aSerialType[0];
  // "view" has serial type 21, as (21 - 13) / 2 is 4, and "trigger" has 27, which gives 7. An even
  // type is a blob and is refused even if its bytes spell the word.
  if (type < kFirstTextSerialType || type % 2 == 0) return false;
  const size_t textLength = (type - kFirstTextSerialType) / 2;
  const auto* text = reinterpret_cast<const char*>(record + parsed->aOffset[0]);
  // The text inside a record has no terminating zero, so the lengths are compared first and the
  // bytes with memcmp.
  auto equals = [&](const char* word) {
    return std::strlen(word) == textLength && std::memcmp(text, word, textLength) == 0;
  };
  return equals("view") || equals("trigger");
}

// Whether two index names stand for the same index of a renamed table: equal, or automatic indexes
// whose names differ only in the table part.
bool indexNamesCorrespond(const char* oldName, const char* oldTable, const char* newName, const char* newTable) {
  if (std::strcmp(oldName, newName) == 0) return true;
  if (!isAutoIndexName(oldName) || !isAutoIndexName(newName)) return false;
  const size_t prefix = std::strlen(kAutoIndexPrefix);
  const size_t oldTableLength = std::strlen(oldTable);
  const size_t newTableLength = std::strlen(newTable);
  const char* oldRest = oldName + prefix;
  const char* newRest = newName + prefix;
  // For a rename of orders to sales, sqlite_autoindex_orders_1 and sqlite_autoindex_sales_1 both
  // leave "_1" and correspond. The underscore test keeps table "a" from claiming the index of
  // table "ab". The prefix comparison comes first, which guarantees that the character indexed
  // after it lies within the string.
  return std::strncmp(oldRest, oldTable, oldTableLength) == 0 && oldRest[oldTableLength] == '_' &&
         std::strncmp(newRest, newTable, newTableLength) == 0 && newRest[newTableLength] == '_' &&
         std::strcmp(oldRest + oldTableLength, newRest + newTableLength) == 0;
}

// One side of the comparison: the catalog, its lookups, which entries a rename took, and its
// schema rows once they are needed.
class CatalogSide {
 public:
  CatalogSide() = default;
  // The destructor frees the arrays held here, so a copy would free them twice.
  CatalogSide(const CatalogSide&) = delete;
  CatalogSide& operator=(const CatalogSide&) = delete;
  // Runs after a failed load too, with whatever members had been filled by then.
  ~CatalogSide() {
    statusCatalogIndexFree(&index);
    vaskmereFreeCatalog(entries, count);
    sqlite3_free(matched);
    freeSchemaEntries(schema, schemaCount);
  }

  // Must succeed before any lookup. The flags start at zero, meaning that no rename has taken an
  // entry; an empty catalog gets no flag array, which is fine because there is no entry to ask
  // about.
  int load(sqlite3* db, const ProllyHash& catalog) {
    hash = catalog;
    int rc = vaskmereLoadCatalog(db, &hash, &entries, &count, nullptr);
    if (rc == SQLITE_OK) rc = statusCatalogIndexInit(&index, entries, count);
    if (rc == SQLITE_OK && count > 0) {
      matched = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(count)));
      if (matched == nullptr) return SQLITE_NOMEM;
      std::memset(matched, 0, static_cast<size_t>(count));
    }
    return rc;
  }

  // Reads the schema rows at most once successfully. The flag is set only on success, so a failed
  // read is not mistaken for an empty schema.
  int loadSchema(sqlite3* db) {
    if (schemaLoaded) return SQLITE_OK;
    const int rc = loadSchemaFromCatalog(db, &hash, &schema, &schemaCount);
    schemaLoaded = rc == SQLITE_OK;
    return rc;
  }

  // The flag's position comes from pointer subtraction, so the entry must be non-null and point
  // into this side's own array. An entry of the other side would address a foreign or out-of-range
  // flag.
  bool isMatched(const TableEntry* entry) const { return matched[entry - entries] != 0; }
  void match(const TableEntry* entry) { matched[entry - entries] = 1; }
  // Gives null both for an unknown name and for an entry numbered below the first table.
  const TableEntry* named(const char* name) const {
    const TableEntry* entry = statusCatalogFindByName(&index, name);
    return namedTableRoot(entry) ? entry : nullptr;
  }
  const TableEntry* numbered(uint32_t tableNumber) const { return statusCatalogFindByNumber(&index, tableNumber); }
  bool hasUnnamedEntries() const {
    for (int32_t i = 0; i < count; ++i) {
      if (entries[i].tableNumber >= kFirstTableNumber && entries[i].name == nullptr) return true;
    }
    return false;
  }
  // The schema table's root; an absent schema table is an empty tree.
  ProllyHash schemaRoot() const {
    const TableEntry* entry = numbered(kSchemaTableNumber);
    return entry != nullptr ? entry->root : ProllyHash{};
  }
  // Needs loadSchema first: before that the row count is zero and the answer would be false. The
  // same holds for the two index queries below.
  bool holdsViewOrTrigger() const {
    for (int32_t i = 0; i < schemaCount; ++i) {
      if (isViewOrTriggerType(schema[i].type)) return true;
    }
    return false;
  }
  bool hasConsideredIndexRowOf(const char* table) const {
    for (int32_t i = 0; i < schemaCount; ++i) {
      if (isConsideredIndexRow(schema[i]) && std::strcmp(schema[i].tblName, table) == 0) return true;
    }
    return false;
  }
  // Counts automatic indexes as well, unlike the considered rows above, because the comparison
  // across a rename pairs those too.
  int32_t indexRowCountOf(const char* table) const {
    int32_t rows = 0;
    for (int32_t i = 0; i < schemaCount; ++i) {
      if (sameText(schema[i].type, "index") && sameText(schema[i].tblName, table)) ++rows;
    }
    return rows;
  }

  ProllyHash hash{};
  TableEntry* entries = nullptr;
  int32_t count = 0;
  StatusCatalogIndex index{};
  uint8_t* matched = nullptr;  // one flag per entry
  VaskmereSchemaEntry* schema = nullptr;
  int32_t schemaCount = 0;
  bool schemaLoaded = false;
};

class CatalogComparison {
 public:
  CatalogComparison(sqlite3* db, int32_t staged, VaskmereStatusRows* rows, char** message)
      : db_(db), staged_(staged), rows_(rows), message_(message) {}

  // Must run before either compare method. One catalog above the entry limit is enough to switch
  // off rename rows on the full and the filtered path alike.
  int load(const ProllyHash& oldCatalog, const ProllyHash& newCatalog) {
    int rc = old_.load(db_, oldCatalog);
    if (rc == SQLITE_OK) rc = new_.load(db_, newCatalog);
    renamesSought_ = old_.count <= kMaxRenameEntries && new_.count <= kMaxRenameEntries;
    return rc;
  }

  // The order matters. Renames go first so that their entries are marked before the new and
  // deleted passes run, and pairs with the same table number are settled before content is
  // searched. Indexes go last because that pass checks which tables already have a row.
  int compareAll() {
    int rc = SQLITE_OK;
    if (renamesSought_) rc = findRenamesByNumber();
    if (rc == SQLITE_OK && renamesSought_) rc = findRenamesByContent();
    if (rc == SQLITE_OK) rc = compareSchemaObjects();
    if (rc == SQLITE_OK) rc = compareNewEntries();
    if (rc == SQLITE_OK) rc = compareDeletedEntries();
    if (rc == SQLITE_OK) rc = compareAllIndexes();
    return rc;
  }

  // The name is kept as a pointer, so it must outlive the comparison. The views and triggers row
  // needs no filter, since that pass can add no other name.
  int compareOne(const char* name) {
    if (std::strcmp(name, kStatusSchemasName) == 0) return compareSchemaObjects();
    keepOnly_ = name;
    // An index root names no table, so which tables its changes belong to takes the whole
    // comparison.
    if (old_.hasUnnamedEntries() || new_.hasUnnamedEntries()) return compareAll();
    // A table's real name may itself contain the arrow, so the plain lookups below still run
    // whatever this call finds.
    int rc = compareRenamedPairNamed(name);
    const TableEntry* newEntry = new_.named(name);
    const TableEntry* oldEntry = old_.named(name);
    if (rc == SQLITE_OK && newEntry != nullptr) {
      if (oldEntry != nullptr) {
        if (entryChanged(*oldEntry, *newEntry)) rc = addRow(name, kStatusModified);
      } else if (!isSameNumberRename(old_.numbered(newEntry->tableNumber), newEntry)) {
        // Reached only when the old table with the same number is not this table under its former
        // name; such a pair is reported as "old -> new" instead.
        rc = addNewTable(name);
      }
    }
    if (rc == SQLITE_OK && oldEntry != nullptr && newEntry == nullptr &&
        !isSameNumberRename(oldEntry, new_.numbered(oldEntry->tableNumber))) {
      // The mirror case: the name is gone, and the new table with its number is not the same table
      // renamed.
      rc = addRow(name, kStatusDeleted);
    }
    // Index definitions live in the schema table, so equal schema roots rule out an index change
    // and spare reading the schema rows of both sides.
    if (rc == SQLITE_OK && !schemaTablesEqual()) {
      rc = loadSchemas();
      if (rc == SQLITE_OK && (old_.hasConsideredIndexRowOf(name) || new_.hasConsideredIndexRowOf(name))) {
        rc = examineIndexesOf(name);
      }
    }
    return rc;
  }

 private:
  // Every row of the comparison is added through here, so the filter holds for all passes. A row
  // it drops counts as success, and the comparison goes on.
  int addRow(const char* name, const char* status) {
    if (keepOnly_ != nullptr && std::strcmp(name, keepOnly_) != 0) return SQLITE_OK;
    return statusRowsAppend(rows_, name, staged_, status);
  }

  // Only rows with this comparison's staged flag count: the caller's array may already hold rows
  // of the other flag, and a table can appear once under each.
  bool rowExists(const char* name) const {
    for (int32_t i = 0; i < rows_->count; ++i) {
      if (rows_->rows[i].staged == staged_ && std::strcmp(rows_->rows[i].tableName, name) == 0) return true;
    }
    return false;
  }

  bool isRenamePair(const TableEntry* oldEntry, const TableEntry* newEntry) const {
    return isRenamePairContent(db_, &old_.index, &new_.index, oldEntry, newEntry) &&
           !renameMateIsContested(old_.entries, old_.count, new_.entries, new_.count, oldEntry, newEntry);
  }

  // Either entry may be null, so lookups by number need no check of their own.
  bool isSameNumberRename(const TableEntry* oldEntry, const TableEntry* newEntry) const {
    return renamesSought_ && namedTableRoot(oldEntry) && namedTableRoot(newEntry) &&
           oldEntry->tableNumber == newEntry->tableNumber && isRenamePair(oldEntry, newEntry);
  }

  // Both entries are marked before the row is added, so they stay out of the later passes even if
  // the filter drops the row. With the filter "b" and a rename of a to b, b is therefore not
  // listed as a new table.
  int addRename(const TableEntry* oldEntry, const TableEntry* newEntry) {
    old_.match(oldEntry);
    new_.match(newEntry);
    char* name = sqlite3_mprintf("%s%s%s", oldEntry->name, kRenameSeparator, newEntry->name);
    if (name == nullptr) return SQLITE_NOMEM;
    const int rc = addRow(name, kStatusRenamed);
    sqlite3_free(name);
    return rc;
  }

  // Pairs entries that kept their table number: number 7 named a before and b now gives the row "a
  // -> b" if the content and contest tests agree.
  int findRenamesByNumber() {
    for (int32_t i = 0; i < old_.count; ++i) {
      const TableEntry* oldEntry = &old_.entries[i];
      if (!namedTableRoot(oldEntry) || old_.isMatched(oldEntry)) continue;
      const TableEntry* newEntry = new_.numbered(oldEntry->tableNumber);
      if (!namedTableRoot(newEntry) || new_.isMatched(newEntry) || !isRenamePair(oldEntry, newEntry)) continue;
      const int rc = addRename(oldEntry, newEntry);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  int findRenamesByContent() {
    for (int32_t i = 0; i < old_.count; ++i) {
      const TableEntry* oldEntry = &old_.entries[i];
      // Only a table whose name has disappeared from the new catalog can have been renamed; one
      // still found there is left to the ordinary comparison.
      if (!namedTableRoot(oldEntry) || old_.isMatched(oldEntry) || new_.named(oldEntry->name) != nullptr) continue;
      const TableEntry* candidate = nullptr;
      int passing = 0;
      // Two passing candidates already make the choice ambiguous, so the search stops there and no
      // rename is reported. Entries taken by an earlier old table are skipped, which makes the
      // result depend on catalog order.
      for (int32_t j = 0; j < new_.count && passing < 2; ++j) {
        const TableEntry* newEntry = &new_.entries[j];
        if (!namedTableRoot(newEntry) || new_.isMatched(newEntry)) continue;
        if (isRenamePairContent(db_, &old_.index, &new_.index, oldEntry, newEntry)) {
          candidate = newEntry;
          ++passing;
        }
      }
      // The count is tested first because the candidate is null when nothing passed.
      if (passing != 1 ||
          renameMateIsContested(old_.entries, old_.count, new_.entries, new_.count, oldEntry, candidate)) {
        continue;
      }
      const int rc = addRename(oldEntry, candidate);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  // A rename row asked for by its whole name, "old -> new", of a same-numbered pair.
  int compareRenamedPairNamed(const char* name) {
    const size_t separator = std::strlen(kRenameSeparator);
    // Table names may contain the separator, so each occurrence is tried as the split: "a -> b ->
    // c" is read first as a and "b -> c", then as "a -> b" and c.
    for (const char* at = std::strstr(name, kRenameSeparator); at != nullptr;
         at = std::strstr(at + 1, kRenameSeparator)) {
      char* oldName = sqlite3_mprintf("%.*s", static_cast<int>(at - name), name);
      if (oldName == nullptr) return SQLITE_NOMEM;
      const TableEntry* oldEntry = old_.named(oldName);
      sqlite3_free(oldName);
      const TableEntry* newEntry = new_.named(at + separator);
      if (oldEntry != nullptr && isSameNumberRename(oldEntry, newEntry)) return addRow(name, kStatusRenamed);
    }
    return SQLITE_OK;
  }

  // Roots are content hashes, so equal roots mean the same schema rows and nothing needs to be
  // read.
  bool schemaTablesEqual() const { return old_.schemaRoot() == new_.schemaRoot(); }

  int loadSchemas() {
    int rc = old_.loadSchema(db_);
    return rc == SQLITE_OK ? new_.loadSchema(db_) : rc;
  }

  // Views and triggers: one row when a changed schema row is a view or a trigger.
  int compareSchemaObjects() {
    // The tree diff comes first and can stop at the first view or trigger; the full schemas are
    // loaded only once such a change is known.
    if (schemaTablesEqual()) return SQLITE_OK;
    bool changed = false;
    int rc = viewOrTriggerRowChanged(&changed);
    if (rc != SQLITE_OK || !changed) return rc;
    rc = loadSchemas();
    if (rc != SQLITE_OK) return rc;
    const bool before = old_.holdsViewOrTrigger();
    const bool after = new_.holdsViewOrTrigger();
    // The status describes the whole group: a first view gives "new table", dropping the last one
    // gives "deleted", and adding a second view beside an existing one gives "modified".
    const char* status = !before && after ? kStatusNewTable : before && !after ? kStatusDeleted : kStatusModified;
    return addRow(kStatusSchemasName, status);
  }

  int viewOrTriggerRowChanged(bool* changed) {
    ProllyBtree* p = mainProllyBtree(db_);
    if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
    const TableEntry* oldTable = old_.numbered(kSchemaTableNumber);
    const TableEntry* newTable = new_.numbered(kSchemaTableNumber);
    // The caller has found the roots to differ, so at least one schema table exists and the new
    // one cannot be null when the old one is. An absent side borrows the other's flags, so both
    // trees are opened as the same kind.
    const uint8_t flags = oldTable != nullptr ? oldTable->flags : newTable->flags;
    const ProllyHash oldRoot = old_.schemaRoot();
    const ProllyHash newRoot = new_.schemaRoot();
    auto* parsed = static_cast<VaskmereParsedRecord*>(sqlite3_malloc64(sizeof(VaskmereParsedRecord)));
    if (parsed == nullptr) return SQLITE_NOMEM;
    ProllyDiffIter iter;
    int rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, &oldRoot, &newRoot,
                                oldTable != nullptr ? oldTable->flags : flags,
                                newTable != nullptr ? newTable->flags : flags);
    ProllyDiffChange* change = nullptr;
    // The step gives SQLITE_ROW for each change. It is turned back into SQLITE_OK so that the loop
    // continues and an early break leaves success behind.
    while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
      rc = SQLITE_OK;
      // Both sides are tested because a created view shows only in the new record and a dropped
      // one only in the old. The shared parse buffer can be reused, as each call finishes with it
      // before returning.
      if (isViewOrTriggerRecord(change->pOld, change->nOld, parsed) ||
          isViewOrTriggerRecord(change->pNew, change->nNew, parsed)) {
        *changed = true;
        break;
      }
    }
    prollyDiffIterClose(&iter);
    sqlite3_free(parsed);
    // Running out of changes is the normal end, not an error.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // The name a row of this entry carries: its own, or for an unnamed rowid table the name the
  // connection knows for its number; null for index roots and tables nobody knows.
  const char* entryName(const TableEntry& entry) const {
    if (entry.name != nullptr) return entry.name;
    if ((entry.flags & prolly::kTableIntKey) == 0) return nullptr;
    return tableNameOfRoot(db_, entry.tableNumber);
  }

  static bool entryChanged(const TableEntry& oldEntry, const TableEntry& newEntry) {
    if (!(oldEntry.root == newEntry.root)) return true;
    // A differing schema hash counts only when both sides have one, so an entry without a hash is
    // not reported as modified for that alone. This catches a changed definition whose rows stayed
    // the same.
    return !prollyHashIsEmpty(&oldEntry.schemaHash) && !prollyHashIsEmpty(&newEntry.schemaHash) &&
           !(oldEntry.schemaHash == newEntry.schemaHash);
  }

  int addNewTable(const char* name) {
    // A row the filter drops needs no ignore check.
    if (keepOnly_ != nullptr && std::strcmp(name, keepOnly_) != 0) return SQLITE_OK;
    // Ignore rules concern only the unstaged comparison; a staged new table is listed even if a
    // rule matches it.
    if (staged_ == 0) {
      int ignored = 0;
      char* ruleMessage = nullptr;
      const int rc = ignoreRules_.check(name, &ignored, &ruleMessage);
      if (rc == SQLITE_CONSTRAINT) {
        // The caller's earlier message is released before the new one takes its place, so *message
        // must hold null or sqlite3_malloc memory on entry. Ownership of the rule message passes
        // to the caller.
        sqlite3_free(*message_);
        *message_ = ruleMessage;
        return SQLITE_ERROR;
      }
      sqlite3_free(ruleMessage);
      if (rc != SQLITE_OK) return rc;
      if (ignored) return SQLITE_OK;
    }
    return addRow(name, kStatusNewTable);
  }

  int compareNewEntries() {
    for (int32_t i = 0; i < new_.count; ++i) {
      const TableEntry& newEntry = new_.entries[i];
      // Skips the schema table and entries that already went into a rename row.
      if (newEntry.tableNumber < kFirstTableNumber || new_.isMatched(&newEntry)) continue;
      const char* name = entryName(newEntry);
      // Without a name there is nothing to report; index changes are derived from the schema rows
      // in the last pass.
      if (name == nullptr) continue;
      const TableEntry* oldEntry = statusCatalogFindEntry(&old_.index, &newEntry);
      int rc = SQLITE_OK;
      if (oldEntry == nullptr) {
        rc = addNewTable(name);
      } else if (entryChanged(*oldEntry, newEntry)) {
        rc = addRow(name, kStatusModified);
      }
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  int compareDeletedEntries() {
    for (int32_t i = 0; i < old_.count; ++i) {
      const TableEntry& oldEntry = old_.entries[i];
      // An entry with a counterpart was already judged by the pass over the new entries, so only
      // entries that are truly gone remain.
      if (oldEntry.tableNumber < kFirstTableNumber || old_.isMatched(&oldEntry) ||
          statusCatalogFindEntry(&new_.index, &oldEntry) != nullptr) {
        continue;
      }
      const char* name = entryName(oldEntry);
      if (name == nullptr) continue;
      const int rc = addRow(name, kStatusDeleted);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  // Every table with a considered index row, old schema first, examined once.
  int compareAllIndexes() {
    if (schemaTablesEqual()) return SQLITE_OK;
    int rc = loadSchemas();
    if (rc != SQLITE_OK) return rc;
    const int64_t total = int64_t{old_.schemaCount} + new_.schemaCount;
    // The extra slot keeps the size above zero: sqlite3_malloc64(0) returns null, which would look
    // like a lack of memory. The array borrows its names from the loaded schema rows, so only the
    // array itself is freed.
    auto* tables = static_cast<const char**>(sqlite3_malloc64(static_cast<sqlite3_uint64>(total + 1) * sizeof(char*)));
    if (tables == nullptr) return SQLITE_NOMEM;
    int32_t count = 0;
    for (const CatalogSide* side : {&old_, &new_}) {
      for (int32_t i = 0; i < side->schemaCount; ++i) {
        if (isConsideredIndexRow(side->schema[i])) tables[count++] = side->schema[i].tblName;
      }
    }
    VaskmereNameIndex firstRows{};
    rc = vaskmereNameIndexInit(&firstRows, tables, count, sizeof(const char*), 0);
    for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) {
      // A table is examined only at the slot the lookup returns for its name. With a, b, a the
      // third slot finds the first one and is skipped.
      if (addNameIndexFind(&firstRows, tables[i]) == &tables[i]) rc = examineIndexesOf(tables[i]);
    }
    // The index refers to slots of the array, so it is released before the array.
    addNameIndexFree(&firstRows);
    sqlite3_free(tables);
    return rc;
  }

  bool indexRowsDiffer(const char* table) const {
    return vaskmereIndexSchemaRowsDifferForTable(old_.schema, old_.schemaCount, new_.schema, new_.schemaCount, table) !=
           0;
  }

  // Whether the old table's indexes in the old schema and the new table's in the new schema carry
  // the same names, automatic indexes matched across the rename.
  bool indexNameSetsMatch(const char* oldTable, const char* newTable) const {
    // With equal counts it is enough that each old index finds a partner, since index names are
    // unique within a schema. Without this test an index added to the renamed table would go
    // unnoticed.
    if (old_.indexRowCountOf(oldTable) != new_.indexRowCountOf(newTable)) return false;
    for (int32_t i = 0; i < old_.schemaCount; ++i) {
      const VaskmereSchemaEntry& oldRow = old_.schema[i];
      if (!sameText(oldRow.type, "index") || !sameText(oldRow.tblName, oldTable)) continue;
      bool found = false;
      for (int32_t j = 0; j < new_.schemaCount && !found; ++j) {
        const VaskmereSchemaEntry& newRow = new_.schema[j];
        found = sameText(newRow.type, "index") && sameText(newRow.tblName, newTable) &&
                indexNamesCorrespond(oldRow.name, oldTable, newRow.name, newTable);
      }
      if (!found) return false;
    }
    return true;
  }

  // Adds a "modified" row when the table's indexes changed. For a rename of a to b with a new
  // index, the row is named b and stands beside the "a -> b" row, whichever of the two names is
  // examined first.
  int examineIndexesOf(const char* table) {
    const TableEntry* oldEntry = old_.named(table);
    const TableEntry* newEntry = new_.named(table);
    // A table already listed with this flag gets no second row, so its indexes need no look,
    // unless it left the new catalog and may report under the name of its rename.
    if ((newEntry != nullptr || oldEntry == nullptr) && rowExists(table)) return SQLITE_OK;
    const char* rowName = table;
    bool changed = false;
    // Present on both sides or on neither, the table has one name to compare under. Otherwise its
    // counterpart may carry another name and is looked up first.
    if ((oldEntry == nullptr) == (newEntry == nullptr)) {
      changed = indexRowsDiffer(table);
    } else {
      // Direction 0 starts from an entry of the new catalog and 1 from an entry of the old one;
      // the mate belongs to the other side.
      const int direction = newEntry != nullptr ? 0 : 1;
      const TableEntry* mate = nullptr;
      const int rc = vaskmereCatalogRenameMate(db_, old_.entries, old_.count, new_.entries, new_.count,
                                               newEntry != nullptr ? newEntry : oldEntry, direction, &mate);
      if (rc != SQLITE_OK) return rc;
      if (mate == nullptr) {
        changed = indexRowsDiffer(table);
      } else if (newEntry != nullptr) {
        changed = !indexNameSetsMatch(mate->name, table);
      } else {
        // The examined name is the old one, so the row goes under the table's present name.
        rowName = mate->name;
        changed = !indexNameSetsMatch(table, mate->name);
      }
    }
    // The row name may have changed since the first check, so it is checked again to avoid a
    // second row.
    if (!changed || rowExists(rowName)) return SQLITE_OK;
    return addRow(rowName, kStatusModified);
  }

  // Must stay declared before ignoreRules_, whose initializer reads it: members are initialized in
  // declaration order.
  sqlite3* db_;
  int32_t staged_;
  VaskmereStatusRows* rows_;
  char** message_;
  CatalogSide old_;
  CatalogSide new_;
  IgnoreRules ignoreRules_{db_};  // read at the first new table of an unstaged comparison
  bool renamesSought_ = false;
  const char* keepOnly_ = nullptr;  // under a filter: the one row name kept
};

}  // namespace

// The name is copied before the array grows, so a failed growth has only that copy to release and
// leaves the count as it was. The status is stored as a pointer and must outlive the rows, as the
// constant texts do.
int statusRowsAppend(VaskmereStatusRows* rows, const char* tableName, int32_t staged, const char* status) {
  char* name = copyOwnedString(tableName);
  if (name == nullptr) return SQLITE_NOMEM;
  const int rc = growForOneMore(rows->rows, rows->count, rows->capacity, kFirstRowCapacity, kMaxRows);
  if (rc != SQLITE_OK) {
    sqlite3_free(name);
    return rc;
  }
  rows->rows[rows->count++] = VaskmereStatusRow{name, staged, status};
  return SQLITE_OK;
}

// Statuses are not freed because the rows do not own them. After the reset the rows can be filled
// again, and clearing twice does no harm.
void statusRowsClear(VaskmereStatusRows* rows) {
  for (int32_t i = 0; i < rows->count; ++i) sqlite3_free(rows->rows[i].tableName);
  sqlite3_free(rows->rows);
  *rows = VaskmereStatusRows{};
}

int vaskmereStatusCompareCatalogs(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog,
                                  int32_t staged, const char* filter, VaskmereStatusRows* rows, char** message) {
  // Its destructor releases both catalogs on every return; the rows stay valid because they hold
  // copies of the names.
  CatalogComparison comparison(db, staged, rows, message);
  const int rc = comparison.load(oldCatalog, newCatalog);
  if (rc != SQLITE_OK) return rc;
  return filter != nullptr ? comparison.compareOne(filter) : comparison.compareAll();
}
