// What the five constraint-violation detectors share: the call they take, the ancestor and current
// catalogs, a table's key, the stored row behind a key, and the run over a table's offending rows.
//
// Detection follows the change: with an ancestor, a table's offending rows are looked for only
// among the rows that differ between the ancestor's tree and the current one (a tree diff), each
// checked by its key, so a merge costs what it changed. Without an ancestor, or for a table the
// ancestor lacks, one query over the whole table finds them and each is read back by its key.
// A table's diff is taken once per set of catalogs, so the detectors of one run that share their
// catalogs share its diffs too; a run that also knows every detector's queries reads each changed
// row once for all of them (changed_row_checks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/catalog_lists.h"

class ChangedRowChecks;
class DetectCatalogs;
class DetectorSchema;
struct CheckedRow;

// The arguments every detector takes. `ancestor` null or all zeros: no ancestor. `error` (may be
// null) receives a copy of the first failure's message; `count` (may be null) the number of
// violations appended; a filter with a count above 0 limits the tables (ASCII case ignored).
// `shared` (may be null) holds catalogs loaded for `ancestor` by the caller, with the diffs taken
// so far, for a run of detectors that changes no table between them; null: the detector loads
// its own.
struct ViolationDetectorCall {
  sqlite3* db;
  const ProllyHash* ancestor;
  char** error;
  int32_t* count;
  const char* const* filter;
  int32_t filterCount;
  const DetectCatalogs* shared = nullptr;
};

// A table's declared primary key (tables without rowid): names in key order and their quoted list.
struct MergePkInfo {
  std::vector<std::string> names;
  std::string list;  // each name double-quoted, inner quotes doubled, joined by ", "
};

// How a table's rows are named in a query and found in its tree.
struct TableKey {
  bool hasRowid = true;
  std::string alias;      // the table's name quoted, under which queries name it
  std::string rowidName;  // a rowid name no column shadows (rowid tables); empty when all are
  MergePkInfo pk;         // tables without rowid
  // The identity columns of a select list, and how many there are.
  std::string identityList() const;
  int identityCount() const { return hasRowid ? 1 : static_cast<int>(pk.names.size()); }
  // The WHERE text that finds the row whose identity is bound to parameters 1.. (bindIdentity).
  std::string identityCondition() const;
};

// What a detector asks of a table's rows: the rows where `condition` holds (a WHERE text over the
// table, named by its key's alias), each with the values of the `extras` expressions.
struct OffenderQuery {
  std::string condition;
  std::vector<std::string> extras;
};

// The stored form of one row, as its tree holds it (views valid during a visit).
struct StoredRow {
  int64_t rowid = 0;  // 0 for a table without rowid
  const uint8_t* key = nullptr;
  int32_t keyLength = 0;
  const uint8_t* value = nullptr;
  int32_t valueLength = 0;
};

// A row's stored key and value, copied out of the tree diff or cursor that found it.
struct RowCopy {
  int64_t rowid = 0;  // 0 for a table without rowid
  std::string key;
  std::string value;
  StoredRow stored() const;
};

// The queries the detectors of a run make of a table's changed rows, all of them (as
// forEachOffendingRow gets them), for the walk that answers them together.
using ChangedRowQueries = int (*)(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                                  const TableKey& key, std::vector<OffenderQuery>* queries);

// Called with each changed row as the diff finds it: its place in the table's list and its row.
using ChangedRowEach = std::function<int(size_t index, const StoredRow& row)>;

// The ancestor's and the current catalog of one detector call or run, and the rows each table
// changed between them, diffed on first use.
class DetectCatalogs {
 public:
  DetectCatalogs();
  // With the reads of the schema to answer from (the connection's kept ones, detector_schema.h);
  // without, load takes the connection's.
  explicit DetectCatalogs(std::shared_ptr<DetectorSchema> schema);
  ~DetectCatalogs();
  DetectCatalogs(const DetectCatalogs&) = delete;
  DetectCatalogs& operator=(const DetectCatalogs&) = delete;
  // Loads the ancestor's catalog (none for an absent or all-zero hash) and the current one (the
  // main btree's pending edits written into its trees first). SQLITE_ERROR without a versioned
  // main database.
  int load(sqlite3* db, const ProllyHash* ancestor);
  bool hasAncestor() const { return hasAncestor_; }
  // 1 when the table is in only one catalog, or in both with another root or schema hash.
  bool changed(const char* table) const;
  const TableEntry* current(const char* table) const;
  const TableEntry* ancestorEntry(const char* table) const;
  // The table's added and modified rows in key order (every row without an ancestor tree for
  // the table); the list stays valid as long as these catalogs. `each` (may be null) is called
  // with every row, while the diff that finds it still holds its leaf when the list is new.
  int changedRows(sqlite3* db, const char* table, const std::vector<RowCopy>** rows,
                  const ChangedRowEach& each = nullptr) const;

  // The reads of the main schema (detector_schema.h), from the first answer on: the detectors of
  // a run change no schema, and the listing of a run's queries and then each detector ask the same.
  // A user table of the main schema: its name and CREATE text (hasSql false where it has none).
  struct UserTable {
    std::string name;
    std::string sql;
    bool hasSql = false;
  };
  int userTables(sqlite3* db, const std::vector<UserTable>** tables) const;
  // The table's key as loadTableKey gives it (its failure too).
  int tableKey(sqlite3* db, const std::string& table, const TableKey** key) const;
  // The rows of a query of the schema about one table (`format` with one %Q for its name, a
  // pragma), each row's columns as protected values. A failure is returned and not kept.
  using SchemaRows = std::vector<std::vector<sqlite3_value*>>;
  int schemaRows(sqlite3* db, const char* format, const std::string& table, const SchemaRows** rows) const;

  // Answers the queries of every detector of the run from one walk over each changed table's
  // rows: `queries` lists them for a table the first time one is asked.
  void combineChangedRowChecks(ChangedRowQueries queries) { combined_ = queries; }
  // The table's changed rows where the query's condition holds, with its values, from the
  // table's walk (taken on first use); null when the query is not answered there (no combined
  // checks, a query the list lacks or too wide to combine, or a walk that failed: each query
  // then reads the rows itself and meets the failure where it would have).
  const std::vector<CheckedRow>* combinedOffenders(sqlite3* db, const char* table, const TableKey& key,
                                                   const OffenderQuery& query) const;

 private:
  std::unique_ptr<ChangedRowChecks> walkChangedRows(sqlite3* db, const char* table, const TableKey& key) const;
  // The reads answered from: those given or loaded, else (before a load) reads of its own.
  DetectorSchema& schema() const;

  CatalogList ancestor_;
  CatalogList current_;
  bool hasAncestor_ = false;
  ChangedRowQueries combined_ = nullptr;
  mutable std::map<std::string, std::vector<RowCopy>> changedRows_;
  mutable std::map<std::string, std::unique_ptr<ChangedRowChecks>> checks_;
  mutable std::shared_ptr<DetectorSchema> schema_;
};

// The user tables of the main schema (name and CREATE text; without one a table is skipped with
// `withSql`, else its text is empty), limited by the call's filter.
int listDetectorTables(const ViolationDetectorCall& call, const DetectCatalogs& catalogs, bool withSql,
                       std::vector<std::pair<std::string, std::string>>* tables);

// The table's declared primary key from its column list. SQLITE_NOTFOUND without one;
// SQLITE_CORRUPT for a gap in the key positions.
int loadMergePkInfo(sqlite3* db, const char* table, MergePkInfo* pk);

// The table's key: whether it has a rowid, and its rowid name or declared primary key.
// SQLITE_NOTFOUND for a table missing from the schema or without rowid and declared key;
// SQLITE_CORRUPT for a gap in the key positions.
int loadTableKey(sqlite3* db, const char* table, TableKey* key);

// Calls visit for each row of the table where the query's condition holds. With `followChanges`
// and an ancestor tree for the table only the rows that differ from the ancestor are examined
// (answered by the catalogs' combined walk when it holds the query, else each read by its key);
// otherwise the whole table. The visit gets the values of the query's extras, in order (valid
// during the visit), and the stored row; a non-zero result stops the run and is returned.
using OffenderVisit = std::function<int(sqlite3_value* const* extras, const StoredRow& stored)>;
int forEachOffendingRow(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const TableKey& key,
                        const OffenderQuery& query, bool followChanges, const OffenderVisit& visit);

// Calls visit with the key and value of each row of the table that differs from the ancestor
// (added or modified; every row without an ancestor tree for the table).
using ChangedRowVisit = std::function<int(const StoredRow& row)>;
int forEachChangedRow(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const ChangedRowVisit& visit);

// Finds a table's rows as stored now by their identity: a rowid is sought as the tree's integer
// key, a primary key as its sort key under the key's collations (a REAL key stored as an integer
// is found too).
class StoredRowFinder {
 public:
  StoredRowFinder(sqlite3* db, const DetectCatalogs& catalogs, const char* table, const TableKey& key);
  ~StoredRowFinder();
  StoredRowFinder(const StoredRowFinder&) = delete;
  StoredRowFinder& operator=(const StoredRowFinder&) = delete;
  // A row's identity kept for a later find: its rowid, or the record of its primary-key values.
  struct Identity {
    int64_t rowid = 0;
    std::vector<uint8_t> record;
  };
  // The identity in the statement's current row, from column `first`.
  Identity identityOf(sqlite3_stmt* statement, int first) const;
  // The row with that identity. SQLITE_NOTFOUND when it is not there. The row's views point into
  // the finder, valid until the next call.
  int find(const Identity& identity, StoredRow* row);
  int find(sqlite3_stmt* statement, int first, StoredRow* row) { return find(identityOf(statement, first), row); }

 private:
  sqlite3* db_;
  const TableEntry* entry_;
  const TableKey& key_;
  struct KeyInfo* keyInfo_ = nullptr;
  unsigned char* sortKey_ = nullptr;
  int sortKeyCapacity_ = 0;
  std::string keyBytes_;
  std::string valueBytes_;
};

// The record of values typed by their storage classes: the statement's columns [first, first +
// count), or protected values.
std::vector<uint8_t> recordOfColumns(sqlite3_stmt* statement, int first, int count);
std::vector<uint8_t> recordOfValues(sqlite3_value* const* values, int count);

// Binds the identity of a stored row (its rowid, or its primary-key values from its record or its
// key) to parameters 1.. of the statement.
int bindIdentity(sqlite3* db, const char* table, const TableKey& key, const StoredRow& row, sqlite3_stmt* statement);

// The frame of a detector: sets the count to 0, loads the catalogs, lists the tables (with their
// CREATE texts with `withSql`), skips those unchanged since the ancestor with `onlyChanged`, loads
// each one's key and calls `check`, stopping at the first failure; then sets the count and the
// error slot. A table that shadows every rowid name cannot be named in a query: it is skipped
// with a log line.
using TableCheck = std::function<int(const DetectCatalogs& catalogs, const std::string& table,
                                     const std::string& sql, const TableKey& key, int32_t* count)>;
int runTableDetector(const ViolationDetectorCall& call, bool withSql, bool onlyChanged, const TableCheck& check);

// Records the row's violation with its stored key and value.
int appendViolation(sqlite3* db, const char* table, uint8_t type, const StoredRow& row, const char* info);

// Fills the error slot once with the message of the code: the connection's message when its error
// code is that code, else the SQL engine's text for the code.
void setConstraintError(sqlite3* db, char** error, int rc);

// Prepares the formatted statement (sqlite3_mprintf conversions); SQLITE_NOMEM when it cannot be
// built.
int prepareFormatted(sqlite3* db, sqlite3_stmt** statement, const char* format, ...);

// A name written for SQL: double-quoted with inner double quotes doubled.
std::string quoteIdentifier(const std::string& name);
