/*
 * Turns an array of table entries and the rows of its schema table into a catalog blob whose table
 * numbers follow from the sorted schema, not from the order in which objects were created.
 * CatalogSerialization holds the state of one call: run() collects live objects and stored rows,
 * filters, completes and sorts the rows, numbers them, builds one record per entry, rebuilds the
 * schema table and hands the records to the blob writer. The search refs store positions, so each
 * is built after the last reordering of its array. The entries passed in receive new schema hashes
 * on the way. refreshSchemaHashes computes the same hashes through SQL.
 */
#include "btree/catalog_serializer.h"

#include <algorithm>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_search.h"
#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "objects/schema_text.h"
#include "sqlite3.h"

namespace {

constexpr char kTable[] = "table";
constexpr char kIndex[] = "index";
constexpr char kView[] = "view";
constexpr char kAutoindexPrefix[] = "sqlite_autoindex_";
constexpr char kVirtualTablePrefix[] = "CREATE VIRTUAL TABLE ";
// Number 1 is the schema table's, so live objects below 2 are skipped and written numbers start
// here.
constexpr uint32_t kFirstUserTable = 2;

// One table or index of the live schema.
struct CatalogEntryMeta {
  uint32_t tableNumber;     // the number the object has now
  uint32_t assignedNumber;  // given when no schema row explains the object
  const char* type;         // "table" or "index"
  char* name;               // owned copies: the live-schema queries may reload the schema
  char* tblName;            // "" for a table
};

void freeMeta(CatalogEntryMeta* meta) {
  sqlite3_free(meta->name);
  sqlite3_free(meta->tblName);
}

const char* orEmpty(const char* s) { return s == nullptr ? "" : s; }
bool sameText(const char* a, const char* b) { return catalogTextCompare(a, b) == 0; }
bool isType(const char* type, const char* wanted) { return type != nullptr && std::strcmp(type, wanted) == 0; }
bool startsWith(const char* s, const char* prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool isTableOrIndex(const SchemaCatalogRow& row) { return isType(row.type, kTable) || isType(row.type, kIndex); }

// Virtual tables have type "table" but no tree, so only their CREATE text tells them apart.
// Leading blanks are skipped and case is ignored; the minus 1 leaves the terminating zero of the
// prefix out of the comparison.
bool isVirtualTableRow(const SchemaCatalogRow& row) {
  if (!isType(row.type, kTable) || row.sql == nullptr) return false;
  const char* p = row.sql;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return sqlite3_strnicmp(p, kVirtualTablePrefix, sizeof kVirtualTablePrefix - 1) == 0;
}

// Tables sort before indexes, so a table already has its number when sharedEarlierRow looks for it
// on behalf of its clustered primary key. Other types, and a null one, share the last rank.
int typeRank(const char* type) {
  if (isType(type, kTable)) return 0;
  if (isType(type, kIndex)) return 1;
  if (isType(type, kView)) return 2;
  return 3;
}

// This order decides the written numbers: with tables b and a created in that order, a still gets
// 2 and b gets 3. The rowid only separates rows that agree in type, table and name.
bool rowLess(const SchemaCatalogRow& a, const SchemaCatalogRow& b) {
  if (typeRank(a.type) != typeRank(b.type)) return typeRank(a.type) < typeRank(b.type);
  int c = catalogTextCompare(a.tblName, b.tblName);
  if (c == 0) c = catalogTextCompare(a.name, b.name);
  if (c != 0) return c < 0;
  return a.rowid < b.rowid;
}

bool metaLess(const CatalogEntryMeta& a, const CatalogEntryMeta& b) {
  return catalogOrderLess({a.type, a.tblName, a.name, a.tableNumber}, {b.type, b.tblName, b.name, b.tableNumber});
}

// A null source is a valid null copy; only a null result for a real string means that memory ran
// out.
int copyInto(const char* s, char** out) {
  *out = copyOwnedString(s);
  return s != nullptr && *out == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

// Unnamed entries are left out, since the comparison of names cannot take null. The keys point at
// the entries' own strings, which must outlive the refs.
int indexEntryNames(const TableEntry* entries, int32_t count, NameRefs* refs) {
  return refs->build(count, [&](int32_t i, const char** key) {
    *key = entries[i].name;
    return *key != nullptr;
  });
}

int indexRowRootpages(const SqliteArray<SchemaCatalogRow>& rows, NumberRefs* refs) {
  return refs->build(rows.size(), [&](int32_t i, uint32_t* key) {
    *key = rows[i].rootpage;
    return true;
  });
}

int indexTableRowNames(const SqliteArray<SchemaCatalogRow>& rows, NameRefs* refs) {
  return refs->build(rows.size(), [&](int32_t i, const char** key) {
    *key = rows[i].name;
    return isType(rows[i].type, kTable) && *key != nullptr;
  });
}

int indexRowTypesAndNames(const SqliteArray<SchemaCatalogRow>& rows, TypeAndNameRefs* refs) {
  return refs->build(rows.size(), [&](int32_t i, TypeAndName* key) {
    *key = {rows[i].type, rows[i].name};
    return true;
  });
}

// The hash stays all zero until canonicalize succeeds, and rebuildSchemaTable stores that zero
// hash for objects without CREATE text.
struct CanonicalSchema {
  char* text = nullptr;
  ProllyHash hash{};
  ~CanonicalSchema() { sqlite3_free(text); }
};

int canonicalize(const char* sql, const char* name, CanonicalSchema* out) {
  out->text = vaskmereCanonicalizeSchemaSql(sql, name);
  if (out->text == nullptr) return SQLITE_NOMEM;
  prollyHashCompute(out->text, std::strlen(out->text), &out->hash);
  return SQLITE_OK;
}

// The state of one serialization; owns the rows and what it builds.
class CatalogSerialization {
 public:
  // own_ is decided by the address of the array, not its contents: a copy of the btree's entries
  // counts as foreign and gets the stricter matching by name.
  CatalogSerialization(const CatalogSerializeTarget& target, TableEntry* entries, int32_t entryCount)
      : target_(target),
        entries_(entries),
        entryCount_(entryCount),
        own_(target.own != nullptr && entries == target.own->entries) {}
  ~CatalogSerialization() {
    for (SchemaCatalogRow& row : rows_) freeSchemaCatalogRow(&row);
    for (CatalogEntryMeta& meta : metas_) freeMeta(&meta);
  }

  // The order of the steps matters. Rows are complete and free of duplicates before they are
  // sorted, sorted before they are numbered, and numbered before the metas, whose numbers continue
  // after theirs. The first failure skips all later steps, and the destructor frees what was
  // gathered.
  int run(const SchemaRowOverride* overrides, int32_t overrideCount, bool skipLiveSchema, uint8_t** blob,
          int32_t* length, SqliteArray<int32_t>* sources) {
    int rc = indexEntries();
    if (rc == SQLITE_OK) rc = collectLiveMetas();
    if (rc == SQLITE_OK) rc = loadRows();
    if (rc == SQLITE_OK) rc = keepExplainedRows();
    if (rc == SQLITE_OK && !own_) rc = dropIndexesOfAbsentTables();
    if (rc == SQLITE_OK && !skipLiveSchema) rc = addLiveSchemaRows();
    if (rc == SQLITE_OK && overrideCount > 0) rc = addOverrideRows(overrides, overrideCount);
    if (rc == SQLITE_OK) rc = removeDuplicateRows();
    if (rc == SQLITE_OK) rc = shareAutoindexTrees();
    if (rc == SQLITE_OK) {
      // Numbers are handed out in row order, and tableRows_ is filled with row positions in the
      // next step, so rows_ must not be reordered after this sort.
      std::stable_sort(rows_.begin(), rows_.end(), rowLess);
      rc = assignWrittenRootpages();
    }
    if (rc == SQLITE_OK) rc = assignMetaNumbers();
    // Records are built, and their strings checked, before the schema table writes any chunk.
    SqliteArray<CatalogEntryRecord> records;
    if (rc == SQLITE_OK) rc = buildEntryRecords(&records);
    if (rc == SQLITE_OK) rc = catalogRecordStringsFit(records.begin(), records.size());
    ProllyHash schemaRoot{};
    if (rc == SQLITE_OK) rc = rebuildSchemaTable(&schemaRoot);
    if (rc == SQLITE_OK) {
      // The records were built before the rebuild and still carry the old root of table 1 and the
      // old schema hashes. Record i stands for entry i here, which is also what writtenOrder
      // needs.
      takeRootsAndSchemaHashes(schemaRoot, &records);
      if (sources != nullptr) rc = writtenOrder(records, sources);
    }
    if (rc == SQLITE_OK) {
      rc = catalogBlobWrite(records.begin(), records.size(), target_.userVersion, target_.applicationId, blob,
                            length);
    }
    return rc;
  }

 private:
  int indexEntries() {
    int rc = indexEntryNames(entries_, entryCount_, &entryNames_);
    if (rc != SQLITE_OK) return rc;
    rc = entryNumbers_.build(entryCount_, [&](int32_t i, uint32_t* key) {
      *key = entries_[i].tableNumber;
      return true;
    });
    if (rc != SQLITE_OK || target_.own == nullptr) return rc;
    // Without a btree of its own the target leaves ownNames_ empty, and liveNumber then goes by
    // the root in the live schema.
    return indexEntryNames(target_.own->entries, target_.own->count, &ownNames_);
  }

  bool hasEntryNumbered(uint32_t number) const { return entryNumbers_.first(number) != nullptr; }
  bool hasEntryNamed(const char* name) const { return name != nullptr && entryNames_.first(name) != nullptr; }

  // The number the btree's own catalog gives the name, else the object's own root.
  uint32_t liveNumber(const char* name, Pgno tnum) const {
    if (name != nullptr && target_.own != nullptr) {
      if (const KeyRef<const char*>* ref = ownNames_.first(name)) {
        const uint32_t number = target_.own->entries[ref->position].tableNumber;
        // A zero in the catalog counts as no number and falls through to the object's root.
        if (number != 0) return number;
      }
    }
    return tnum;
  }

  // Null for a missing connection or an index out of range; collectLiveMetas then succeeds with no
  // metas.
  Schema* liveSchema() const {
    if (target_.db == nullptr || target_.dbIndex < 0 || target_.dbIndex >= target_.db->nDb) return nullptr;
    return target_.db->aDb[target_.dbIndex].pSchema;
  }

  const char* databaseName() const {
    if (target_.db == nullptr || target_.dbIndex < 0 || target_.dbIndex >= target_.db->nDb) return "main";
    return target_.db->aDb[target_.dbIndex].zDbSName;
  }

  // Only name and tblName are copied. The type is kept as the pointer given, so it must be one of
  // the constants above.
  int addMeta(uint32_t number, const char* type, const char* name, const char* tblName) {
    CatalogEntryMeta meta{number, 0, type, copyOwnedString(name), copyOwnedString(tblName)};
    // A copy may be null only when its source was null. If one of two copies fails, the other is
    // freed below, because the meta never reached metas_.
    const bool copied = (name == nullptr || meta.name != nullptr) && (tblName == nullptr || meta.tblName != nullptr);
    int rc = copied ? metas_.push(meta) : SQLITE_NOMEM;
    if (rc != SQLITE_OK) freeMeta(&meta);
    return rc;
  }

  // Every table and index of the live schema numbered 2 or more, each number once, sorted.
  int collectLiveMetas() {
    Schema* schema = liveSchema();
    if (schema == nullptr) return SQLITE_OK;
    for (HashElem* e = sqliteHashFirst(&schema->tblHash); e != nullptr; e = sqliteHashNext(e)) {
      const Table* table = static_cast<const Table*>(sqliteHashData(e));
      const uint32_t tableNumber = liveNumber(table->zName, table->tnum);
      if (tableNumber >= kFirstUserTable) {
        int rc = addMeta(tableNumber, kTable, table->zName, "");
        if (rc != SQLITE_OK) return rc;
      }
      for (const Index* index = table->pIndex; index != nullptr; index = index->pNext) {
        const uint32_t number = liveNumber(index->zName, index->tnum);
        // An index with its table's number lives in the table's tree, so the table's meta stands
        // for both: table 5 with a primary key index 5 gives one meta.
        if (number < kFirstUserTable || number == tableNumber) continue;
        int rc = addMeta(number, kIndex, index->zName, table->zName);
        if (rc != SQLITE_OK) return rc;
      }
    }
    // Keep the first meta of each number, in the order the schema was walked.
    std::stable_sort(metas_.begin(), metas_.end(), [](const CatalogEntryMeta& a, const CatalogEntryMeta& b) {
      return a.tableNumber < b.tableNumber;
    });
    // Compacts in place: numbers 2, 2, 3 free the second item and move the third to slot 1. The
    // move copies the pointers, so the slots past kept still hold names that now belong to earlier
    // slots, and truncate must drop them or the destructor would free them twice.
    int32_t kept = 0;
    for (int32_t i = 0; i < metas_.size(); i++) {
      if (kept > 0 && metas_[kept - 1].tableNumber == metas_[i].tableNumber) {
        freeMeta(&metas_[i]);
      } else {
        metas_[kept++] = metas_[i];
      }
    }
    metas_.truncate(kept);
    // Back from number order to catalog order, in which assignMetaNumbers counts. metaNumbers_
    // holds positions, so it is built only after this sort.
    std::sort(metas_.begin(), metas_.end(), metaLess);
    return metaNumbers_.build(metas_.size(), [&](int32_t i, uint32_t* key) {
      *key = metas_[i].tableNumber;
      return true;
    });
  }

  int loadRows() {
    SchemaCatalogRow* rows = nullptr;
    int32_t count = 0;
    ProllyHash root;
    uint8_t flags;
    int rc = loadSchemaCatalogRows(target_.trees, entries_, entryCount_, &rows, &count, &root, &flags);
    if (rc != SQLITE_OK) return rc;
    // Reserving first means that the pushes below need no error path. Until then the rows still
    // belong to the loaded array, so a failure frees them with it.
    rc = rows_.reserve(count);
    if (rc != SQLITE_OK) {
      freeSchemaCatalogRows(rows, count);
      return rc;
    }
    for (int32_t i = 0; i < count; i++) rows_.push(rows[i]);
    // The structs were copied with their string pointers, so rows_ now owns the strings and only
    // the array itself is freed.
    sqlite3_free(rows);
    return SQLITE_OK;
  }

  // Keeps the rows in place for which keep() is true, freeing the others.
  template <typename Keep>
  void filterRows(Keep keep) {
    // Calls keep once per row, in row order; removeDuplicateRows counts on that. Rows move down to
    // close gaps, so refs built earlier no longer give the right positions.
    int32_t kept = 0;
    for (int32_t i = 0; i < rows_.size(); i++) {
      if (keep(rows_[i])) {
        rows_[kept++] = rows_[i];
      } else {
        freeSchemaCatalogRow(&rows_[i]);
      }
    }
    rows_.truncate(kept);
  }

  // Rows whose object is in the entries, and rows of objects without a tree of their own.
  int keepExplainedRows() {
    filterRows([&](const SchemaCatalogRow& row) {
      if (row.type == nullptr) return false;
      // Views, triggers and virtual tables have no tree to look up in the entries, so they stay
      // unconditionally.
      if (isVirtualTableRow(row) || !isTableOrIndex(row)) return true;
      if (hasEntryNumbered(row.rootpage) || hasEntryNamed(row.name)) return true;
      // An automatic index may have no entry of its own. With a single entry t numbered 5, a row
      // sqlite_autoindex_t_1 with rootpage 9 matches neither number nor name but stays because of
      // t; shareAutoindexTrees later sets its rootpage to 5.
      return isType(row.type, kIndex) && startsWith(row.name, kAutoindexPrefix) && hasEntryNamed(row.tblName);
    });
    return SQLITE_OK;
  }

  // In an array other than the own catalog, an index goes with its table.
  int dropIndexesOfAbsentTables() {
    NameRefs tableRows;
    int rc = indexTableRowNames(rows_, &tableRows);
    if (rc != SQLITE_OK) return rc;
    // Only index rows are dropped, so the table names the search holds stay valid.
    filterRows([&](const SchemaCatalogRow& row) {
      return !isType(row.type, kIndex) || row.tblName == nullptr || tableRows.first(row.tblName) != nullptr ||
             hasEntryNamed(row.tblName);
    });
    return SQLITE_OK;
  }

  // Added rows continue after the largest loaded rowid, from 1 when there are none. These rowids
  // only break ties in rowLess, as the rebuilt schema table gets new keys.
  int64_t nextRowid() const {
    if (rows_.size() == 0) return 1;
    int64_t largest = rows_[0].rowid;
    for (const SchemaCatalogRow& row : rows_) largest = std::max(largest, row.rowid);
    return largest + 1;
  }

  // Takes over ownedSql even when it fails: the row holds the pointer from the start and is freed
  // as a whole, so callers must not free the text afterwards.
  int appendRow(int64_t rowid, uint32_t rootpage, const char* type, const char* name, const char* tblName,
                char* ownedSql) {
    SchemaCatalogRow row{rowid, rootpage, 0, nullptr, nullptr, nullptr, ownedSql};
    int rc = copyInto(type, &row.type);
    if (rc == SQLITE_OK) rc = copyInto(name, &row.name);
    if (rc == SQLITE_OK) rc = copyInto(tblName, &row.tblName);
    if (rc == SQLITE_OK) rc = rows_.push(row);
    if (rc != SQLITE_OK) freeSchemaCatalogRow(&row);
    return rc;
  }

  // Whether the entries hold the live object a meta describes.
  bool metaMatchesEntry(const CatalogEntryMeta& meta) const {
    if (hasEntryNumbered(meta.tableNumber) || hasEntryNamed(meta.name)) return true;
    return isType(meta.type, kIndex) && startsWith(meta.name, kAutoindexPrefix) && hasEntryNamed(meta.tblName);
  }

  // Rows for live objects the schema table does not hold yet, with their live CREATE text.
  int addLiveSchemaRows() {
    // These refs are not updated as rows are appended. That is enough, because each meta has a
    // number of its own, and the keys point at the rows' strings, which stay put when the array
    // grows.
    NumberRefs rootpages;
    NameRefs tableRows;
    TypeAndNameRefs typesAndNames;
    int rc = indexRowRootpages(rows_, &rootpages);
    if (rc == SQLITE_OK) rc = indexTableRowNames(rows_, &tableRows);
    if (rc == SQLITE_OK) rc = indexRowTypesAndNames(rows_, &typesAndNames);
    if (rc != SQLITE_OK) return rc;
    int64_t rowid = nextRowid();
    for (const CatalogEntryMeta& meta : metas_) {
      if (rootpages.first(meta.tableNumber) != nullptr) continue;
      if (meta.type == nullptr || meta.name == nullptr || meta.tblName == nullptr) continue;
      // A row of the same type and name already describes the object even if its rootpage differs,
      // so no second one is added.
      if (typesAndNames.first({meta.type, meta.name}) != nullptr) continue;
      const bool isIndex = isType(meta.type, kIndex);
      if (!isIndex && !isType(meta.type, kTable)) continue;
      // An index is added only if its table is known from a row or an entry, otherwise the new
      // schema table would hold an index without its table.
      if (isIndex && tableRows.first(meta.tblName) == nullptr && !hasEntryNamed(meta.tblName)) continue;
      if (!metaMatchesEntry(meta)) continue;
      char* sql = nullptr;
      rc = vaskmereLoadLiveSchemaSql(target_.db, meta.type, databaseName(), meta.name, meta.tblName, &sql);
      if (rc == SQLITE_OK) rc = appendRow(rowid++, meta.tableNumber, meta.type, meta.name, meta.tblName, sql);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  // Scans the rows directly, as does the next method, because addOverrideRows appends while it
  // checks and refs built beforehand would miss the new rows.
  bool hasRowWithRootpage(uint32_t rootpage) const {
    for (const SchemaCatalogRow& row : rows_) {
      if (row.rootpage == rootpage) return true;
    }
    return false;
  }

  bool hasRowWithTypeAndName(const char* type, const char* name) const {
    for (const SchemaCatalogRow& row : rows_) {
      if (sameText(row.type, type) && sameText(row.name, name)) return true;
    }
    return false;
  }

  // Overrides name the rows of entries the schema table does not explain, and views and triggers.
  int addOverrideRows(const SchemaRowOverride* overrides, int32_t count) {
    int64_t rowid = nextRowid();
    for (int32_t e = 0; e < entryCount_; e++) {
      const TableEntry& entry = entries_[e];
      // Only entries that no row covers need an override. A named entry takes the first override
      // with its name; an unnamed one can be matched only by number, and only with an index.
      if (entry.tableNumber < kFirstUserTable || hasRowWithRootpage(entry.tableNumber)) continue;
      const SchemaRowOverride* found = nullptr;
      for (int32_t i = 0; i < count && found == nullptr; i++) {
        const SchemaRowOverride& o = overrides[i];
        if (o.name == nullptr || o.type == nullptr) continue;
        const bool matches = entry.name != nullptr
                                 ? std::strcmp(o.name, entry.name) == 0
                                 : isType(o.type, kIndex) && o.rootpage == entry.tableNumber;
        if (matches) found = &o;
      }
      if (found == nullptr || hasRowWithTypeAndName(found->type, found->name)) continue;
      // The new row gets the entry's number, not the override's rootpage, so the later search from
      // entry to row finds it: for an entry t numbered 7 and an override t with rootpage 3, the
      // row says 7.
      int rc = appendOverride(rowid++, entry.tableNumber, *found);
      if (rc != SQLITE_OK) return rc;
    }
    // The second pass adds overrides that are neither table nor index. No entry leads to them, so
    // they keep their own rootpage.
    for (int32_t i = 0; i < count; i++) {
      const SchemaRowOverride& o = overrides[i];
      if (o.name == nullptr || o.type == nullptr || isType(o.type, kTable) || isType(o.type, kIndex)) continue;
      if (hasRowWithTypeAndName(o.type, o.name)) continue;
      int rc = appendOverride(rowid++, o.rootpage, o);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  int appendOverride(int64_t rowid, uint32_t rootpage, const SchemaRowOverride& o) {
    // The overrides stay the caller's, so the text is copied, and appendRow then owns the copy.
    char* sql = nullptr;
    int rc = copyInto(o.sql, &sql);
    if (rc != SQLITE_OK) return rc;
    return appendRow(rowid, rootpage, o.type, o.name, o.tblName, sql);
  }

  // The rootpage of the first "table" row with that name, 0 when none.
  static uint32_t tableRootpage(const NameRefs& tableRows, const SqliteArray<SchemaCatalogRow>& rows,
                                const char* name) {
    if (name == nullptr) return 0;
    const KeyRef<const char*>* ref = tableRows.first(name);
    return ref == nullptr ? 0 : rows[ref->position].rootpage;
  }

  // One row per (type, name), in row order; an index row on its table's tree replaces an earlier
  // duplicate that is not.
  int removeDuplicateRows() {
    TypeAndNameRefs groups;
    NameRefs tableRows;
    int rc = indexRowTypesAndNames(rows_, &groups);
    if (rc == SQLITE_OK) rc = indexTableRowNames(rows_, &tableRows);
    if (rc != SQLITE_OK) return rc;
    // keptAt[first row of a group] = the row that currently stands for the group.
    SqliteArray<int32_t> keptAt;
    rc = keptAt.reserve(rows_.size());
    if (rc != SQLITE_OK) return rc;
    for (int32_t i = 0; i < rows_.size(); i++) keptAt.push(-1);
    SqliteArray<uint8_t> keep;
    rc = keep.reserve(rows_.size());
    if (rc != SQLITE_OK) return rc;
    for (int32_t i = 0; i < rows_.size(); i++) {
      const SchemaCatalogRow& row = rows_[i];
      // Every row is in groups, so the search cannot come back null. The swap below exchanges two
      // rows of equal type and name, which keeps the groups correct.
      const int32_t groupFirst = groups.first({row.type, row.name})->position;
      keep.push(0);
      if (keptAt[groupFirst] < 0) {
        keptAt[groupFirst] = i;
        keep[i] = 1;
        continue;
      }
      const int32_t earlier = keptAt[groupFirst];
      const uint32_t tableRoot = tableRootpage(tableRows, rows_, row.tblName);
      // Say table t has rootpage 5 and its index appears first with rootpage 9, then with 5. The
      // second row lies on the table's tree and the first does not, so they swap places: slot
      // order is kept and the row with 9 goes. A tableRoot of 0 means no tree to compare with.
      if (isType(row.type, kIndex) && row.tblName != nullptr && tableRoot != 0 && row.rootpage == tableRoot &&
          rows_[earlier].rootpage != tableRoot) {
        // The replacement takes the earlier row's place in the order.
        SchemaCatalogRow replaced = rows_[earlier];
        rows_[earlier] = row;
        // The displaced row lands in slot i, whose keep flag is 0, so the filter below frees it.
        rows_[i] = replaced;
      }
    }
    // The counter in the lambda matches flags to rows by the order of the calls.
    filterRows([&, i = 0](const SchemaCatalogRow&) mutable { return keep[i++] != 0; });
    return SQLITE_OK;
  }

  // An automatic index that has no tree of its own shares its table's.
  int shareAutoindexTrees() {
    NameRefs tableRows;
    int rc = indexTableRowNames(rows_, &tableRows);
    if (rc != SQLITE_OK) return rc;
    for (SchemaCatalogRow& row : rows_) {
      if (!isType(row.type, kIndex) || !startsWith(row.name, kAutoindexPrefix) || row.tblName == nullptr) continue;
      const uint32_t tableRoot = tableRootpage(tableRows, rows_, row.tblName);
      // An index whose number is in the entries has a real tree and is left alone. For the others,
      // taking the table's rootpage is what lets the numbering below give both one number.
      if (tableRoot != 0 && tableRoot != row.rootpage && !hasEntryNumbered(row.rootpage)) row.rootpage = tableRoot;
    }
    return SQLITE_OK;
  }

  // True for an automatic index whose rootpage equals that of a table row with its table's name.
  // tableRows must have been built on the present order of rows_.
  bool isClusteredPrimaryKey(const SchemaCatalogRow& row, const NameRefs& tableRows) const {
    if (!isType(row.type, kIndex) || !startsWith(row.name, kAutoindexPrefix) || row.tblName == nullptr) return false;
    for (const KeyRef<const char*>* ref = tableRows.first(row.tblName); ref != nullptr; ref = tableRows.next(ref)) {
      if (rows_[ref->position].rootpage == row.rootpage) return true;
    }
    return false;
  }

  // Table numbers in the sorted order of the schema, from 2; a table and its clustered primary key
  // share one.
  int assignWrittenRootpages() {
    NumberRefs rootpages;
    int rc = indexRowRootpages(rows_, &rootpages);
    // Filled here because the order of rows_ is now final; the schema rebuild and rowOfEntry use
    // it later.
    if (rc == SQLITE_OK) rc = indexTableRowNames(rows_, &tableRows_);
    if (rc != SQLITE_OK) return rc;
    // Take tables a (rootpage 7) and b (4), an index on a (9) and sqlite_autoindex_b_1 (4).
    // Sorted, a gets 2, b gets 3, the index gets 4, and the automatic index finds b on the same
    // rootpage and gets 3 without using up a number.
    uint32_t counter = kFirstUserTable;
    for (int32_t i = 0; i < rows_.size(); i++) {
      SchemaCatalogRow& row = rows_[i];
      if (isVirtualTableRow(row)) {
        row.writtenRootpage = 0;
      } else if (!isTableOrIndex(row)) {
        row.writtenRootpage = row.rootpage;
      } else if (const SchemaCatalogRow* shared = sharedEarlierRow(rootpages, i)) {
        row.writtenRootpage = shared->writtenRootpage;
      } else {
        row.writtenRootpage = counter++;
      }
    }
    return SQLITE_OK;
  }

  const SchemaCatalogRow* sharedEarlierRow(const NumberRefs& rootpages, int32_t at) const {
    const SchemaCatalogRow& row = rows_[at];
    // Refs with equal keys come in position order, so the loop can stop at the row itself. Only
    // earlier rows have their written number yet.
    for (const KeyRef<uint32_t>* ref = rootpages.first(row.rootpage); ref != nullptr && ref->position < at;
         ref = rootpages.next(ref)) {
      const SchemaCatalogRow& earlier = rows_[ref->position];
      // An earlier row written as 0 has no tree, so its number cannot be passed on to a table or
      // index.
      if (earlier.type == nullptr || earlier.writtenRootpage == 0) continue;
      // In the btree's own catalog an equal rootpage is enough. In another array it is not: one
      // row must be a table, the other not, and one of them a clustered primary key.
      if (!own_) {
        const bool oneTable = isType(row.type, kTable) != isType(earlier.type, kTable);
        const bool clustered = isClusteredPrimaryKey(row, tableRows_) || isClusteredPrimaryKey(earlier, tableRows_);
        if (!oneTable || !clustered) continue;
      }
      return &earlier;
    }
    return nullptr;
  }

  // The first entry whose number equals the row's rootpage receives the row's schema hash.
  void setEntrySchemaHash(uint32_t rootpage, const ProllyHash& hash) {
    // Looks up the rootpage the row had before renumbering, since the entries still carry those
    // numbers. Without such an entry the hash is dropped.
    if (const KeyRef<uint32_t>* ref = entryNumbers_.first(rootpage)) entries_[ref->position].schemaHash = hash;
  }

  // The schema table anew: canonical CREATE texts, written rootpages, keys from 1.
  int rebuildSchemaTable(ProllyHash* root) {
    SchemaTableBuilder builder;
    for (const SchemaCatalogRow& row : rows_) {
      CanonicalSchema canonical;
      // Automatic indexes have no CREATE text and are not hashed; views and triggers keep their
      // text as it was.
      const bool hashed = isTableOrIndex(row) && row.sql != nullptr && row.sql[0] != '\0';
      if (hashed) {
        int rc = canonicalize(row.sql, row.name, &canonical);
        if (rc != SQLITE_OK) return rc;
      }
      // A clustered primary key has its table's rootpage and comes after it, so its zero hash
      // would overwrite the one just stored for the table.
      if (!isClusteredPrimaryKey(row, tableRows_)) setEntrySchemaHash(row.rootpage, canonical.hash);
      int rc = builder.add(row.type, row.name, row.tblName, row.writtenRootpage, hashed ? canonical.text : row.sql);
      if (rc != SQLITE_OK) return rc;
    }
    const TableEntry* schema = nullptr;
    // The rebuilt table keeps the flags of the old one; with no entry for table 1 it gets the
    // integer-key flag.
    if (const KeyRef<uint32_t>* ref = entryNumbers_.first(catalog_blob::kSchemaTableNumber)) {
      schema = &entries_[ref->position];
    }
    return builder.finish(target_.trees, schema != nullptr ? schema->flags : prolly::kTableIntKey, root);
  }

  // Live objects no schema row explains get numbers after the written ones.
  int assignMetaNumbers() {
    NumberRefs rootpages;
    int rc = indexRowRootpages(rows_, &rootpages);
    if (rc != SQLITE_OK) return rc;
    uint32_t largest = 0;
    for (const SchemaCatalogRow& row : rows_) largest = std::max(largest, row.writtenRootpage);
    // With written numbers 2 to 4 the first meta gets 5. With no rows, or only rows written as 0,
    // the maximum lifts the start from 1, the schema table's number, to 2.
    uint32_t counter = std::max(kFirstUserTable, largest + 1);
    for (CatalogEntryMeta& meta : metas_) {
      // Metas that a row covers keep 0, which metaOfEntry reads as nothing assigned.
      if (rootpages.first(meta.tableNumber) == nullptr) meta.assignedNumber = counter++;
    }
    return SQLITE_OK;
  }

  // The row that describes an entry's tree, or null.
  const SchemaCatalogRow* rowOfEntry(const TableEntry& entry, const NumberRefs& rootpages) const {
    const SchemaCatalogRow* firstRow = nullptr;
    for (const KeyRef<uint32_t>* ref = rootpages.first(entry.tableNumber); ref != nullptr;
         ref = rootpages.next(ref)) {
      const SchemaCatalogRow& row = rows_[ref->position];
      // In a foreign array an equal number is not proof enough: a named entry needs a row of the
      // same name, and an unnamed one accepts only an index row.
      if (!own_ && (entry.name != nullptr ? !sameText(row.name, entry.name) : !isType(row.type, kIndex))) continue;
      // When a table and its primary key index share a tree, the table's row describes the entry,
      // whichever comes first.
      if (isType(row.type, kTable)) return &row;
      if (firstRow == nullptr) firstRow = &row;
    }
    if (firstRow != nullptr || entry.name == nullptr) return firstRow;
    // No row has the entry's number, but a table row with its name may still describe it under
    // another rootpage.
    const KeyRef<const char*>* ref = tableRows_.first(entry.name);
    return ref == nullptr ? nullptr : &rows_[ref->position];
  }

  const CatalogEntryMeta* metaOfEntry(const TableEntry& entry) const {
    for (const KeyRef<uint32_t>* ref = metaNumbers_.first(entry.tableNumber); ref != nullptr;
         ref = metaNumbers_.next(ref)) {
      if (metas_[ref->position].assignedNumber != 0) return &metas_[ref->position];
    }
    return nullptr;
  }

  // One record per entry, in entry order; roots and schema hashes come later.
  int buildEntryRecords(SqliteArray<CatalogEntryRecord>* records) {
    NumberRefs rootpages;
    int rc = indexRowRootpages(rows_, &rootpages);
    if (rc == SQLITE_OK) rc = records->reserve(entryCount_);
    if (rc != SQLITE_OK) return rc;
    for (int32_t e = 0; e < entryCount_; e++) {
      const TableEntry& entry = entries_[e];
      // The fallback for an entry that neither a row nor a meta explains: it keeps its present
      // number and is written as "unknown". The records borrow their strings from the rows, metas
      // and entries, which must therefore stay unchanged until the blob is written.
      CatalogEntryRecord record{entry.tableNumber, entry.flags, entry.root, entry.schemaHash, "unknown",
                                orEmpty(entry.name), ""};
      if (entry.tableNumber == catalog_blob::kSchemaTableNumber) {
        record.type = "catalog";
        record.name = "sqlite_master";
      } else if (const SchemaCatalogRow* row = rowOfEntry(entry, rootpages)) {
        record.tableNumber = row->writtenRootpage;
        record.type = row->type;
        record.name = row->name;
        record.tblName = row->tblName;
      } else if (const CatalogEntryMeta* meta = metaOfEntry(entry)) {
        record.tableNumber = meta->assignedNumber;
        record.type = meta->type;
        record.name = meta->name;
        record.tblName = meta->tblName;
      }
      records->push(record);
    }
    return SQLITE_OK;
  }

  // The new schema-table root for table 1, and the schema hashes the rebuild gave the entries.
  void takeRootsAndSchemaHashes(const ProllyHash& schemaRoot, SqliteArray<CatalogEntryRecord>* records) const {
    for (int32_t e = 0; e < entryCount_; e++) {
      CatalogEntryRecord& record = (*records)[e];
      record.schemaHash = entries_[e].schemaHash;
      if (entries_[e].tableNumber == catalog_blob::kSchemaTableNumber) record.root = schemaRoot;
    }
  }

  // The entry positions in the order the blob writer sorts the records; left empty when two records
  // sort alike, as the writer may then put them either way.
  static int writtenOrder(const SqliteArray<CatalogEntryRecord>& records, SqliteArray<int32_t>* sources) {
    int rc = sources->reserve(records.size());
    if (rc != SQLITE_OK) return rc;
    // Starts from the identity and sorts positions instead of records, so a result of 2, 0, 1 says
    // that the first record in the blob comes from entry 2.
    for (int32_t i = 0; i < records.size(); i++) sources->push(i);
    auto keyOf = [&](int32_t i) -> CatalogOrderKey {
      const CatalogEntryRecord& r = records[i];
      return {r.type, r.tblName, r.name, r.tableNumber};
    };
    std::sort(sources->begin(), sources->end(),
              [&](int32_t a, int32_t b) { return catalogOrderLess(keyOf(a), keyOf(b)); });
    for (int32_t i = 1; i < sources->size(); i++) {
      // After the sort a neighbour cannot be greater than its successor, so not less means equal.
      // The caller sees SQLITE_OK with an empty array and has to check for that.
      if (!catalogOrderLess(keyOf((*sources)[i - 1]), keyOf((*sources)[i]))) {
        sources->truncate(0);
        break;
      }
    }
    return SQLITE_OK;
  }

  // A reference, so the target must outlive the serialization; both public functions keep the
  // object local to the call.
  const CatalogSerializeTarget& target_;
  // Borrowed from the caller and never freed here, but setEntrySchemaHash writes to it.
  TableEntry* entries_;
  int32_t entryCount_;
  bool own_;
  NameRefs entryNames_;
  NumberRefs entryNumbers_;
  NameRefs ownNames_;
  NameRefs tableRows_;  // "table" rows by name, valid from the written rootpages on
  SqliteArray<CatalogEntryMeta> metas_;  // sorted with metaLess
  NumberRefs metaNumbers_;
  SqliteArray<SchemaCatalogRow> rows_;
};

}  // namespace

int serializeCatalog(const CatalogSerializeTarget& target, TableEntry* entries, int32_t entryCount,
                     const SchemaRowOverride* overrides, int32_t overrideCount, bool skipLiveSchema, uint8_t** blob,
                     int32_t* length) {
  *blob = nullptr;
  *length = 0;
  // The overrides are only read, but the schema hashes in entries change, and may have changed
  // even when the call returns an error.
  CatalogSerialization serialization(target, entries, entryCount);
  return serialization.run(overrides, overrideCount, skipLiveSchema, blob, length, nullptr);
}

int serializeCatalogInOrder(const CatalogSerializeTarget& target, TableEntry* entries, int32_t entryCount,
                            uint8_t** blob, int32_t* length, SqliteArray<int32_t>* sources) {
  *blob = nullptr;
  *length = 0;
  // Cleared first, so a failure before the order is computed leaves no positions from an earlier
  // call.
  sources->truncate(0);
  CatalogSerialization serialization(target, entries, entryCount);
  return serialization.run(nullptr, 0, false, blob, length, sources);
}

int refreshSchemaHashes(sqlite3* db, const char* dbName, TableCatalog* catalog) {
  // The %w doubles quotes inside the database name, so it stays one quoted identifier. The
  // rootpage condition leaves out virtual tables, which have no tree.
  char* query = sqlite3_mprintf(
      "SELECT name, rootpage, sql FROM \"%w\".sqlite_master WHERE type IN ('table','index') AND sql IS NOT "
      "NULL AND rootpage>0",
      dbName != nullptr ? dbName : "main");
  if (query == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
  sqlite3_free(query);
  // One variable carries prepare, step and loop body: a failed prepare never enters the loop, and
  // a body that sets an error ends it before the next step.
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const sqlite3_int64 rootpage = sqlite3_column_int64(stmt, 1);
    const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    if (name == nullptr || sql == nullptr) {
      // SQLite also returns null text when a conversion runs out of memory, so that case is told
      // apart from a row that really lacks its name.
      rc = db->mallocFailed ? SQLITE_NOMEM : SQLITE_CORRUPT;
      break;
    }
    // A table or index row whose tree the catalog lacks is as malformed as a rootpage out of range.
    TableEntry* entry = rootpage >= 1 && rootpage <= UINT32_MAX ? catFind(catalog, static_cast<uint32_t>(rootpage))
                                                                 : nullptr;
    if (entry == nullptr) {
      rc = SQLITE_CORRUPT;
      break;
    }
    CanonicalSchema canonical;
    // Uses name and sql before the next step, which invalidates both pointers. It is the same
    // canonical form rebuildSchemaTable hashes, so both ways give equal hashes for equal text.
    // Entries handled before a later error keep their new hash.
    rc = canonicalize(sql, name, &canonical);
    if (rc == SQLITE_OK) entry->schemaHash = canonical.hash;
  }
  // SQLITE_DONE is the normal end of the rows. The result of finalize is ignored, as rc already
  // holds any error of the last step.
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(stmt);
  return rc;
}
