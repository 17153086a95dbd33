/*
 * Matches what SQL says about a table's rows with the bytes those rows have in the table's tree,
 * so a detector can test a condition in SQL and record the stored key and value. runTableDetector
 * picks the tables and hands each to a check, which can call forEachOffendingRow to get the
 * failing rows. That function takes one of three routes: results of a combined walk, one lookup
 * per changed row, or a full scan whose hits are sought again in the tree. DetectCatalogs is the
 * shared state: its load has to come first, and it then keeps diffs and walk results per table, so
 * its methods are const over mutable maps. Return codes are SQLite's, and loops stop at the first
 * one that is not SQLITE_OK.
 */
#include "merge/violation_detect.h"

#include <cstdarg>
#include <cstring>

#include "btree/btree_ops.h"
#include "btree/catalog_blob.h"
#include "btree/index_row_delta.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "merge/changed_row_checks.h"
#include "merge/detector_schema.h"
#include "merge/violations_store.h"
#include "prolly/cursor.h"
#include "prolly/sort_key.h"
#include "prolly/tree_diff.h"
#include "record/record_build.h"
#include "record/record_parse_strict.h"
#include "vc/clustered_key.h"

namespace {

// The comparison is exact, case included, unlike the call's filter, so callers pass the name as
// the catalog spells it. The pointer returned points into the list and lives as long as it does.
const TableEntry* findNamed(const CatalogList& list, const char* table) {
  for (int32_t i = 0; i < list.count; i++) {
    if (list.entries[i].name != nullptr && std::strcmp(list.entries[i].name, table) == 0) return &list.entries[i];
  }
  return nullptr;
}

// A null filter or a count below 1 lets every table through; null elements in the filter are
// skipped. Names compare without regard to ASCII case.
bool passesFilter(const ViolationDetectorCall& call, const char* table) {
  if (call.filter == nullptr || call.filterCount < 1) return true;
  for (int32_t i = 0; i < call.filterCount; i++) {
    if (call.filter[i] != nullptr && sqlite3_stricmp(call.filter[i], table) == 0) return true;
  }
  return false;
}

// The first of rowid, _rowid_ and oid that no column of the table uses, or its INTEGER PRIMARY KEY
// column's name; empty when every name is taken.
std::string unshadowedRowidName(sqlite3* db, const char* table) {
  Table* found = sqlite3FindTable(db, table, "main");
  if (found == nullptr) return "rowid";
  // iPKey is the index of the INTEGER PRIMARY KEY column, which is the rowid under another name,
  // or negative when there is none. Using that column needs no check for shadowing.
  if (found->iPKey >= 0) return found->aCol[found->iPKey].zCnName;
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    // SQL names ignore case, so a column called ROWID hides rowid too. With columns "RowId" and
    // "oid" the loop rejects rowid and returns _rowid_.
    for (int i = 0; i < found->nCol && !taken; i++) taken = sqlite3StrICmp(found->aCol[i].zCnName, candidate) == 0;
    if (!taken) return candidate;
  }
  return "";
}

// Text and blobs are bound with SQLITE_TRANSIENT because the value points into a record that
// bindIdentity may free before the statement is stepped; the binding needs its own copy.
int bindRecordValue(sqlite3_stmt* statement, int parameter, const RecordValue& value) {
  switch (value.type) {
    case kRecordInteger:
      return sqlite3_bind_int64(statement, parameter, value.integer);
    case kRecordReal:
      return sqlite3_bind_double(statement, parameter, value.real);
    case kRecordText:
      return sqlite3_bind_text(statement, parameter, reinterpret_cast<const char*>(value.data), value.length,
                               SQLITE_TRANSIENT);
    case kRecordBlob:
      return sqlite3_bind_blob(statement, parameter, value.data, value.length, SQLITE_TRANSIENT);
    default:
      return sqlite3_bind_null(statement, parameter);
  }
}

// The values of a statement's columns from `first`, read as the statement's own.
struct ColumnValues {
  sqlite3_stmt* statement;
  int first;
  int type(int i) const { return sqlite3_column_type(statement, first + i); }
  int64_t integer(int i) const { return sqlite3_column_int64(statement, first + i); }
  double real(int i) const { return sqlite3_column_double(statement, first + i); }
  const uint8_t* text(int i) const { return sqlite3_column_text(statement, first + i); }
  const void* blob(int i) const { return sqlite3_column_blob(statement, first + i); }
  int bytes(int i) const { return sqlite3_column_bytes(statement, first + i); }
};

// Protected values (copies a query's answer holds).
struct HeldValues {
  sqlite3_value* const* values;
  int type(int i) const { return sqlite3_value_type(values[i]); }
  int64_t integer(int i) const { return sqlite3_value_int64(values[i]); }
  double real(int i) const { return sqlite3_value_double(values[i]); }
  const uint8_t* text(int i) const { return sqlite3_value_text(values[i]); }
  const void* blob(int i) const { return sqlite3_value_blob(values[i]); }
  int bytes(int i) const { return sqlite3_value_bytes(values[i]); }
};

// The record of `count` values, typed by their storage classes.
template <typename Values>
std::vector<uint8_t> recordOf(const Values& source, int count) {
  std::vector<RecordValue> values(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    RecordValue& value = values[static_cast<size_t>(i)];
    value = RecordValue{};
    switch (source.type(i)) {
      case SQLITE_INTEGER:
        value.type = kRecordInteger;
        value.integer = source.integer(i);
        break;
      case SQLITE_FLOAT:
        value.type = kRecordReal;
        value.real = source.real(i);
        break;
      case SQLITE_TEXT:
        value.type = kRecordText;
        // The text is fetched before its length: sqlite3_column_text may convert the value to
        // UTF-8, and the byte count has to be that of the converted form.
        value.data = source.text(i);
        value.length = source.bytes(i);
        break;
      case SQLITE_BLOB:
        value.type = kRecordBlob;
        value.data = static_cast<const uint8_t*>(source.blob(i));
        value.length = source.bytes(i);
        break;
      default:
        value.type = kRecordNull;
    }
  }
  int32_t length = 0;
  uint8_t* record = vaskmereBuildRecord(values.data(), count, &length);
  std::vector<uint8_t> out;
  // A failed build leaves the result empty, and StoredRowFinder::find reads an empty record as
  // SQLITE_NOMEM.
  if (record != nullptr) out.assign(record, record + length);
  sqlite3_free(record);
  return out;
}

// The select list of a query: the identity columns, then its extras.
std::string selectList(const TableKey& key, const OffenderQuery& query) {
  // With key (a, b) of table t and one extra x the list is "t"."a", "t"."b", x. visitRow counts on
  // this order: the extras begin at column identityCount(), here 2.
  std::string text = key.identityList();
  for (const std::string& extra : query.extras) text += ", " + extra;
  return text;
}

// Visits the current row of a statement whose extras follow the identity columns, with copies of
// the extras (a column's own value may only be bound or copied).
int visitRow(sqlite3_stmt* statement, const TableKey& key, const OffenderQuery& query, const StoredRow& row,
             const OffenderVisit& visit) {
  std::vector<sqlite3_value*> extras;
  int rc = SQLITE_OK;
  for (size_t i = 0; rc == SQLITE_OK && i < query.extras.size(); i++) {
    // The copy is stored before it is tested, so the cleanup loop below frees the ones already
    // made on every path; sqlite3_value_free accepts null. A null here means memory ran out, as an
    // SQL NULL is copied to a real value object.
    extras.push_back(sqlite3_value_dup(sqlite3_column_value(statement, key.identityCount() + static_cast<int>(i))));
    if (extras.back() == nullptr) rc = SQLITE_NOMEM;
  }
  if (rc == SQLITE_OK) rc = visit(extras.data(), row);
  for (sqlite3_value* extra : extras) sqlite3_value_free(extra);
  return rc;
}

}  // namespace

// Gives "t"."rowid"=?1 for a rowid table and "t"."a"=?1 AND "t"."b"=?2 for a key (a, b). The
// parameter numbers follow key order and must stay in step with bindIdentity, which binds key
// column i to parameter i + 1.
std::string TableKey::identityCondition() const {
  if (hasRowid) return alias + "." + quoteIdentifier(rowidName) + "=?1";
  std::string text;
  for (size_t i = 0; i < pk.names.size(); i++) {
    if (i > 0) text += " AND ";
    text += alias + "." + quoteIdentifier(pk.names[i]) + "=?" + std::to_string(i + 1);
  }
  return text;
}

// The name a"b becomes "a""b", so a quote inside a name cannot end the identifier early.
std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::vector<uint8_t> recordOfColumns(sqlite3_stmt* statement, int first, int count) {
  return recordOf(ColumnValues{statement, first}, count);
}

std::vector<uint8_t> recordOfValues(sqlite3_value* const* values, int count) { return recordOf(HeldValues{values}, count); }

// The columns come in the same order as in identityCondition, which lets identityOf read them back
// as a record in key order.
std::string TableKey::identityList() const {
  if (hasRowid) return alias + "." + quoteIdentifier(rowidName);
  std::string text;
  for (size_t i = 0; i < pk.names.size(); i++) {
    if (i > 0) text += ", ";
    text += alias + "." + quoteIdentifier(pk.names[i]);
  }
  return text;
}

// The statement is cleared before anything can fail, so callers may finalize it whatever the
// result; sqlite3_finalize does nothing on null.
int prepareFormatted(sqlite3* db, sqlite3_stmt** statement, const char* format, ...) {
  *statement = nullptr;
  va_list args;
  va_start(args, format);
  char* sql = sqlite3_vmprintf(format, args);
  va_end(args);
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = sqlite3_prepare_v2(db, sql, -1, statement, nullptr);
  sqlite3_free(sql);
  return rc;
}

// Does nothing for a null slot, for success, or for a slot already filled, so an earlier message
// survives later failures. The text comes from sqlite3_mprintf and is released with sqlite3_free.
void setConstraintError(sqlite3* db, char** error, int rc) {
  if (error == nullptr || rc == SQLITE_OK || *error != nullptr) return;
  // The connection's message describes its own last error, which may belong to another call. It is
  // used only if its code equals rc; a code made here, such as SQLITE_NOTFOUND for a missing
  // table, otherwise gets the general text.
  const int current = db->mallocFailed ? SQLITE_NOMEM : sqlite3_errcode(db);
  const char* message = current == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  *error = sqlite3_mprintf("%s", message != nullptr ? message : "unknown error");
}

DetectCatalogs::DetectCatalogs() = default;

DetectCatalogs::DetectCatalogs(std::shared_ptr<DetectorSchema> schema) : schema_(std::move(schema)) {}

DetectCatalogs::~DetectCatalogs() = default;

int DetectCatalogs::load(sqlite3* db, const ProllyHash* ancestor) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  // A schema given to the constructor, or created by an earlier question, is kept; the
  // connection's is fetched only when there is none.
  if (schema_ == nullptr) {
    int rc = SQLITE_OK;
    schema_ = connectionDetectorSchema(db, &rc);
    if (rc != SQLITE_OK) return rc;
  }
  hasAncestor_ = ancestor != nullptr && !prollyHashIsEmpty(ancestor);
  if (hasAncestor_) {
    const int rc = vaskmereLoadCatalog(db, ancestor, &ancestor_.entries, &ancestor_.count, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  ProllyHash current{};
  // Catalogs are loaded by hash, so the live state first needs one. Without this flush, edits
  // still pending in the btree would be absent from the current roots and from each diff taken
  // against them.
  int rc = vaskmereFlushBtreeCatalogToHash(p, &current);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &current, &current_.entries, &current_.count, nullptr);
  return rc;
}

// Equal root hashes mean equal content, so no rows are read. Without an ancestor each table in the
// current catalog counts as changed, and so does a dropped table, while a name in neither catalog
// does not.
bool DetectCatalogs::changed(const char* table) const {
  if (table == nullptr) return false;
  const TableEntry* before = ancestorEntry(table);
  const TableEntry* now = current(table);
  if (before == nullptr || now == nullptr) return (before == nullptr) != (now == nullptr);
  return !(before->root == now->root) || !(before->schemaHash == now->schemaHash);
}

const TableEntry* DetectCatalogs::current(const char* table) const { return findNamed(current_, table); }

const TableEntry* DetectCatalogs::ancestorEntry(const char* table) const { return findNamed(ancestor_, table); }

int DetectCatalogs::userTables(sqlite3* db, const std::vector<UserTable>** tables) const {
  return schema().userTables(db, tables);
}

int DetectCatalogs::tableKey(sqlite3* db, const std::string& table, const TableKey** key) const {
  return schema().tableKey(db, table, key);
}

int DetectCatalogs::schemaRows(sqlite3* db, const char* format, const std::string& table,
                               const SchemaRows** rows) const {
  return schema().schemaRows(db, format, table, rows);
}

DetectorSchema& DetectCatalogs::schema() const {
  if (schema_ == nullptr) schema_ = std::make_shared<DetectorSchema>();
  return *schema_;
}

int listDetectorTables(const ViolationDetectorCall& call, const DetectCatalogs& catalogs, bool withSql,
                       std::vector<std::pair<std::string, std::string>>* tables) {
  const std::vector<DetectCatalogs::UserTable>* all = nullptr;
  const int rc = catalogs.userTables(call.db, &all);
  // The list pointer is set only on success, so rc is tested before the size is read.
  for (size_t i = 0; rc == SQLITE_OK && i < all->size(); i++) {
    const DetectCatalogs::UserTable& table = (*all)[i];
    if ((withSql && !table.hasSql) || !passesFilter(call, table.name.c_str())) continue;
    tables->emplace_back(table.name, table.sql);
  }
  return rc;
}

int loadTableKey(sqlite3* db, const char* table, TableKey* key) {
  *key = TableKey{};
  sqlite3_stmt* statement = nullptr;
  int rc = prepareFormatted(db, &statement, "SELECT wr FROM pragma_table_list WHERE schema='main' AND name=%Q", table);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      key->hasRowid = sqlite3_column_int(statement, 0) == 0;
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_NOTFOUND;
    }
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return rc;
  key->alias = quoteIdentifier(table);
  if (key->hasRowid) {
    key->rowidName = unshadowedRowidName(db, table);
    return SQLITE_OK;
  }
  return loadMergePkInfo(db, table, &key->pk);
}

// Reads the columns in declaration order, then places the key columns by their position in the
// key. For columns a, b, c with PRIMARY KEY (b, a) the positions are a=2, b=1, c=0, giving the
// names b, a. The order matters because identities are bound and sort keys built from it.
int loadMergePkInfo(sqlite3* db, const char* table, MergePkInfo* pk) {
  *pk = MergePkInfo{};
  sqlite3_stmt* statement = nullptr;
  int rc = prepareFormatted(db, &statement, "PRAGMA main.table_info(%Q)", table);
  std::vector<std::pair<int, std::string>> columns;
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    // Column 5 of table_info is the 1-based place in the primary key, 0 for a column outside it;
    // column 1 is the name.
    columns.emplace_back(sqlite3_column_int(statement, 5), name != nullptr ? name : "");
    rc = SQLITE_OK;
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return rc;
  int keyCount = 0;
  for (const auto& column : columns) keyCount = std::max(keyCount, column.first);
  if (keyCount < 1) return SQLITE_NOTFOUND;
  // One slot per key position, sized by the highest position seen. The pointers refer into
  // columns, which must not change from here on. A slot still null afterwards is a gap, such as
  // positions 1 and 3 without 2.
  std::vector<const std::string*> positions(static_cast<size_t>(keyCount), nullptr);
  for (const auto& column : columns) {
    if (column.first >= 1) positions[static_cast<size_t>(column.first - 1)] = &column.second;
  }
  for (const std::string* name : positions) {
    if (name == nullptr) return SQLITE_CORRUPT;
    pk->names.push_back(*name);
    if (!pk->list.empty()) pk->list += ", ";
    pk->list += quoteIdentifier(*name);
  }
  return SQLITE_OK;
}

// Keeps a reference to the key and a pointer into the catalogs, so both must outlive the finder.
// The entry is the table as loaded, not as later written. A rowid table needs no KeyInfo because
// its tree is sought by integer.
StoredRowFinder::StoredRowFinder(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const TableKey& key)
    : db_(db), entry_(catalogs.current(table)), key_(key) {
  if (key.hasRowid) return;
  Table* found = sqlite3FindTable(db, table, "main");
  Index* primaryKey = found != nullptr ? sqlite3PrimaryKeyIndex(found) : nullptr;
  if (primaryKey != nullptr) keyInfo_ = vaskmereKeyInfoOfIndex(db, primaryKey);
}

// The finder owns its KeyInfo reference and the sort key buffer that repeated find calls reuse.
StoredRowFinder::~StoredRowFinder() {
  if (keyInfo_ != nullptr) sqlite3KeyInfoUnref(keyInfo_);
  sqlite3_free(sortKey_);
}

StoredRowFinder::Identity StoredRowFinder::identityOf(sqlite3_stmt* statement, int first) const {
  Identity identity;
  if (key_.hasRowid) {
    identity.rowid = sqlite3_column_int64(statement, first);
  } else {
    identity.record = recordOfColumns(statement, first, key_.identityCount());
  }
  return identity;
}

// Seeks the loaded root directly, without SQL. A table absent from the catalog or with an empty
// root has no rows, so the answer is SQLITE_NOTFOUND. After the seek the found entry is copied
// out, because the cursor is closed before returning.
int StoredRowFinder::find(const Identity& identity, StoredRow* row) {
  *row = StoredRow{};
  ProllyBtree* p = mainProllyBtree(db_);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  if (entry_ == nullptr || prollyHashIsEmpty(&entry_->root)) return SQLITE_NOTFOUND;
  ProllyCursor cursor;
  prollyCursorInit(&cursor, &p->pStore->chunkStore, &p->pStore->cache, &entry_->root, entry_->flags, 0);
  int res = 0;
  int rc = SQLITE_OK;
  if (key_.hasRowid) {
    row->rowid = identity.rowid;
    rc = prollyCursorSeekInt(&cursor, row->rowid, &res);
  } else {
    const std::vector<uint8_t>& record = identity.record;
    // Without collations or without a record no sort key can be made. The cursor is already
    // initialised, so this early return closes it itself.
    if (keyInfo_ == nullptr || record.empty()) {
      prollyCursorClose(&cursor);
      return SQLITE_NOMEM;
    }
    int keyLength = 0;
    // The buffer and its capacity are members, so a scan that looks up many rows can reuse the
    // allocation from one call to the next.
    rc = sortKeyFromRecordPrefixCollBuffer(record.data(), static_cast<int>(record.size()), key_.identityCount(),
                                           keyInfo_, &sortKey_, &sortKeyCapacity_, &keyLength);
    if (rc == SQLITE_OK) rc = prollyCursorSeekBlob(&cursor, sortKey_, keyLength, &res);
  }
  // A seek can succeed and still stop beside the key or past the last entry. Only res 0 with the
  // cursor on an entry is an exact hit; anything else would return a neighbouring row.
  if (rc == SQLITE_OK && (res != 0 || cursor.state != prolly::kCursorOnEntry)) rc = SQLITE_NOTFOUND;
  if (rc == SQLITE_OK) {
    const ProllyNode* leaf = prolly::cursorLeaf(&cursor);
    const int i = cursor.levels[cursor.depth].index;
    // Key and value are copied into members while the leaf is still held. The views in row point
    // to these copies, which the next successful find overwrites.
    keyBytes_.assign(reinterpret_cast<const char*>(prolly::nodeKey(leaf, i)),
                     static_cast<size_t>(prolly::nodeKeyLength(leaf, i)));
    const uint8_t* value = nullptr;
    int32_t valueLength = 0;
    prollyCursorValue(&cursor, &value, &valueLength);
    valueBytes_.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(valueLength));
    row->key = reinterpret_cast<const uint8_t*>(keyBytes_.data());
    row->keyLength = static_cast<int32_t>(keyBytes_.size());
    row->value = valueBytes_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(valueBytes_.data());
    row->valueLength = static_cast<int32_t>(valueBytes_.size());
  }
  prollyCursorClose(&cursor);
  return rc;
}

// Parameters are filled in key order to match identityCondition. A rowid table needs just the
// integer; otherwise the leading fields of the row's record are taken as the key columns.
int bindIdentity(sqlite3* db, const char* table, const TableKey& key, const StoredRow& row, sqlite3_stmt* statement) {
  if (key.hasRowid) return sqlite3_bind_int64(statement, 1, row.rowid);
  const uint8_t* record = row.value;
  int32_t length = row.valueLength;
  uint8_t* rebuilt = nullptr;
  // A row without a rowid may have an empty value, with everything in its key. The record is then
  // decoded from that key; the decoded buffer belongs to this function and is freed once the binds
  // have copied from it.
  if (length == 0) {
    const int rc = vaskmereRecordFromClusteredKey(db, table, row.key, row.keyLength, &rebuilt, &length);
    if (rc != SQLITE_OK) return rc;
    if (rebuilt == nullptr) return SQLITE_CORRUPT;
    record = rebuilt;
  }
  VaskmereParsedRecord parsed;
  int rc = vaskmereParseRecordStrict(record, length, &parsed);
  for (int i = 0; rc == SQLITE_OK && i < key.identityCount(); i++) {
    RecordValue value{};
    // A record with fewer fields than the key has columns cannot name its row, so it is reported
    // as corrupt instead of binding NULL.
    rc = i < parsed.nField ? serialValueFromRecordField(record, static_cast<uint32_t>(length), parsed, i, &value)
                           : SQLITE_CORRUPT;
    if (rc == SQLITE_OK) rc = bindRecordValue(statement, i + 1, value);
  }
  sqlite3_free(rebuilt);
  return rc;
}

// The result borrows this object's strings. Moving the RowCopy, as a growing vector does, can move
// the bytes of short strings with it, so a view should not be kept while the list is still being
// filled. An empty value becomes a null pointer with length 0.
StoredRow RowCopy::stored() const {
  StoredRow row;
  row.rowid = rowid;
  row.key = reinterpret_cast<const uint8_t*>(key.data());
  row.keyLength = static_cast<int32_t>(key.size());
  row.value = value.empty() ? nullptr : reinterpret_cast<const uint8_t*>(value.data());
  row.valueLength = static_cast<int32_t>(value.size());
  return row;
}

int DetectCatalogs::changedRows(sqlite3* db, const char* table, const std::vector<RowCopy>** rows,
                                const ChangedRowEach& each) const {
  // A shared empty list, so that rows points to something usable even when the table is absent or
  // the diff fails.
  static const std::vector<RowCopy> kNone;
  *rows = &kNone;
  auto found = changedRows_.find(table);
  if (found != changedRows_.end()) {
    *rows = &found->second;
    int rc = SQLITE_OK;
    // The diff is already known, so each is replayed over the kept rows with the same indexes it
    // would have had during the diff.
    for (size_t i = 0; each && rc == SQLITE_OK && i < found->second.size(); i++) rc = each(i, found->second[i].stored());
    return rc;
  }
  ProllyBtree* p = mainProllyBtree(db);
  const TableEntry* now = current(table);
  // A table missing from the current catalog has no present rows to check, which is success with
  // an empty list. Nothing is kept for it.
  if (p == nullptr || p->pStore == nullptr || now == nullptr) return SQLITE_OK;
  const TableEntry* before = ancestorEntry(table);
  const ProllyHash empty{};
  std::vector<RowCopy> changed;
  ProllyDiffIter iter;
  // When the ancestor lacks the table, the diff runs against an empty root and reports each
  // current row as added. The current flags then serve both sides, as there is no older entry to
  // take them from.
  int rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, before != nullptr ? &before->root : &empty,
                              &now->root, before != nullptr ? before->flags : now->flags, now->flags);
  ProllyDiffChange* change = nullptr;
  while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    // A deleted row no longer exists in the current tree, so it cannot break a condition there.
    if (change->kind == prolly::kDiffDeleted) continue;
    RowCopy row;
    row.rowid = change->isIntKey ? change->intKey : 0;
    row.key.assign(reinterpret_cast<const char*>(change->pKey), static_cast<size_t>(change->nKey));
    if (change->pNew != nullptr) {
      row.value.assign(reinterpret_cast<const char*>(change->pNew), static_cast<size_t>(change->nNew));
    }
    changed.push_back(std::move(row));
    // The row is appended first so the index passed is its final place in the list; CheckedRow
    // entries refer back to rows by such an index. The view holds only for this call, since the
    // next append may move the row.
    if (each) rc = each(changed.size() - 1, changed.back().stored());
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  prollyDiffIterClose(&iter);
  // A partial list is dropped, so a later call diffs again instead of trusting half an answer.
  if (rc != SQLITE_OK) return rc;
  // Map nodes do not move when other tables are added, which keeps the pointer handed out valid
  // for the life of the catalogs.
  auto stored = changedRows_.emplace(table, std::move(changed)).first;
  *rows = &stored->second;
  return SQLITE_OK;
}

// Collects the run's queries for the table, prepares them together, then tests each row as
// changedRows delivers it. Called through combinedOffenders, which has made sure combined_ is set.
// Any failure gives null.
std::unique_ptr<ChangedRowChecks> DetectCatalogs::walkChangedRows(sqlite3* db, const char* table,
                                                                  const TableKey& key) const {
  std::vector<OffenderQuery> queries;
  auto checks = std::make_unique<ChangedRowChecks>();
  int rc = combined_(db, *this, table, key, &queries);
  if (rc == SQLITE_OK) rc = checks->prepare(db, table, key, queries);
  const std::vector<RowCopy>* rows = nullptr;
  if (rc == SQLITE_OK) {
    rc = changedRows(db, table, &rows,
                     [&](size_t index, const StoredRow& row) { return checks->check(db, table, key, index, row); });
  }
  // Runs on failure as well as success, and before the reset below destroys the object.
  checks->finish();
  if (rc != SQLITE_OK) checks.reset();
  return checks;
}

const std::vector<CheckedRow>* DetectCatalogs::combinedOffenders(sqlite3* db, const char* table, const TableKey& key,
                                                                 const OffenderQuery& query) const {
  if (combined_ == nullptr) return nullptr;
  auto found = checks_.find(table);
  // The result is kept even when it is null, so a failed walk is not tried again for each further
  // query of the same table.
  if (found == checks_.end()) found = checks_.emplace(table, walkChangedRows(db, table, key)).first;
  return found->second != nullptr ? found->second->offenders(query) : nullptr;
}

// The complete list is obtained before the first visit, so an error in the diff means no row is
// visited.
int forEachChangedRow(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const ChangedRowVisit& visit) {
  const std::vector<RowCopy>* rows = nullptr;
  int rc = catalogs.changedRows(db, table, &rows);
  for (size_t i = 0; rc == SQLITE_OK && i < rows->size(); i++) rc = visit((*rows)[i].stored());
  return rc;
}

// Each route ends in the same visit. The change route needs an ancestor entry for this table; a
// table new since the ancestor would have all its rows in the diff, so one scan replaces a lookup
// per row.
int forEachOffendingRow(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const TableKey& key,
                        const OffenderQuery& query, bool followChanges, const OffenderVisit& visit) {
  sqlite3_stmt* statement = nullptr;
  if (followChanges && catalogs.hasAncestor() && catalogs.ancestorEntry(table) != nullptr) {
    const std::vector<CheckedRow>* combined = catalogs.combinedOffenders(db, table, key, query);
    if (combined != nullptr) {
      const std::vector<RowCopy>* rows = nullptr;
      // Each offender holds an index, not a row. The walk has already kept this table's list, so
      // the indexes fit the one returned here.
      int rc = catalogs.changedRows(db, table, &rows);
      for (size_t i = 0; rc == SQLITE_OK && i < combined->size(); i++) {
        const CheckedRow& offender = (*combined)[i];
        rc = visit(offender.values.data(), (*rows)[offender.row].stored());
      }
      return rc;
    }
    // The parentheses matter: with the condition a OR b, the text id=?1 AND a OR b would let b
    // match rows other than the one sought. %w doubles quotes inside the table name.
    int rc = prepareFormatted(db, &statement, "SELECT %s FROM main.\"%w\" AS %s WHERE %s AND (%s)",
                              selectList(key, query).c_str(), table, key.alias.c_str(), key.identityCondition().c_str(),
                              query.condition.c_str());
    if (rc == SQLITE_OK) {
      rc = forEachChangedRow(db, catalogs, table, [&](const StoredRow& row) {
        // The identity names at most one row, so a single step answers. SQLITE_DONE means the row
        // meets no violation condition, or is not visible to the query, and the walk goes on.
        int stepRc = bindIdentity(db, table, key, row, statement);
        if (stepRc == SQLITE_OK) stepRc = sqlite3_step(statement);
        if (stepRc == SQLITE_ROW) {
          stepRc = visitRow(statement, key, query, row, visit);
        } else if (stepRc == SQLITE_DONE) {
          stepRc = SQLITE_OK;
        }
        // The statement must be reset before the next row can bind its identity. The reset also
        // repeats a step's error, so an earlier code, including one from the visit, takes
        // precedence.
        const int reset = sqlite3_reset(statement);
        return stepRc != SQLITE_OK ? stepRc : reset;
      });
    }
    sqlite3_finalize(statement);
    return rc;
  }
  // NOT INDEXED keeps secondary indexes out of the plan, so the condition is judged on the rows of
  // the table itself.
  int rc = prepareFormatted(db, &statement, "SELECT %s FROM main.\"%w\" AS %s NOT INDEXED WHERE %s",
                            selectList(key, query).c_str(), table, key.alias.c_str(), query.condition.c_str());
  StoredRowFinder finder(db, catalogs, table, key);
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    StoredRow row;
    rc = finder.find(statement, 0, &row);
    // The query reads the live table while the finder reads the root loaded earlier. A row present
    // in the first and missing from the second has no stored form to report, so it is passed over.
    if (rc == SQLITE_NOTFOUND) {
      rc = SQLITE_OK;
      continue;
    }
    if (rc == SQLITE_OK) rc = visitRow(statement, key, query, row, visit);
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  const int finished = sqlite3_finalize(statement);
  return rc != SQLITE_OK ? rc : finished;
}

int appendViolation(sqlite3* db, const char* table, uint8_t type, const StoredRow& row, const char* info) {
  return vaskmereAppendConstraintViolation(db, table, type, row.rowid, row.key, row.keyLength, row.value,
                                           row.valueLength, info);
}

// With shared catalogs the caller must already have loaded them, as load is skipped and own stays
// empty.
int runTableDetector(const ViolationDetectorCall& call, bool withSql, bool onlyChanged, const TableCheck& check) {
  if (call.count != nullptr) *call.count = 0;
  int32_t count = 0;
  DetectCatalogs own;
  const DetectCatalogs& catalogs = call.shared != nullptr ? *call.shared : own;
  int rc = call.shared != nullptr ? SQLITE_OK : own.load(call.db, call.ancestor);
  std::vector<std::pair<std::string, std::string>> tables;
  if (rc == SQLITE_OK) rc = listDetectorTables(call, catalogs, withSql, &tables);
  for (size_t i = 0; rc == SQLITE_OK && i < tables.size(); i++) {
    const std::string& table = tables[i].first;
    if (onlyChanged && !catalogs.changed(table.c_str())) continue;
    const TableKey* key = nullptr;
    rc = catalogs.tableKey(call.db, table, &key);
    // The test comes after the key is loaded, so rc is SQLITE_OK and the loop carries on with the
    // next table.
    if (rc == SQLITE_OK && key->hasRowid && key->rowidName.empty()) {
      sqlite3_log(SQLITE_NOTICE, "vaskmere: table %s shadows every rowid name; its constraints are not checked",
                  table.c_str());
      continue;
    }
    if (rc == SQLITE_OK) rc = check(catalogs, table, tables[i].second, *key, &count);
  }
  // Written on failure too, so the caller sees how many violations the checks had counted before
  // the run stopped.
  if (call.count != nullptr) *call.count = count;
  setConstraintError(call.db, call.error, rc);
  return rc;
}

