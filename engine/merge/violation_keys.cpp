// The foreign-key and unique-index detectors.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "btree/btree_ops.h"
#include "btree/index_row_delta.h"
#include "merge/unique_key_count.h"
#include "merge/violation_detectors.h"
#include "merge/violation_info.h"
#include "merge/violations_blob.h"
#include "prolly/sort_key.h"
#include "record/record_build.h"

namespace {

// One foreign key of a child table, as the foreign-key list gives it.
struct ForeignKey {
  int id = 0;
  std::string parent;
  std::vector<std::string> childColumns;
  std::vector<std::string> declaredColumns;  // empty where the declaration names none
  // Runs parallel to childColumns; false where the declaration left out the parent column, which
  // foreignKeyQuery then takes from the parent's primary key.
  std::vector<bool> declared;
  std::string onUpdate;
  std::string onDelete;
};

// Copies the text at once, because SQLite's pointer holds only until the next step, reset or
// conversion of that column. NULL gives `absent`, while an empty text stays empty.
std::string columnText(sqlite3_stmt* statement, int column, const char* absent = "") {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? text : absent;
}

std::string valueText(sqlite3_value* value, const char* absent = "") {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text != nullptr ? text : absent;
}

int readForeignKeys(sqlite3* db, const DetectCatalogs& catalogs, const std::string& child,
                    std::vector<ForeignKey>* keys) {
  const DetectCatalogs::SchemaRows* rows = nullptr;
  const int rc = catalogs.schemaRows(db, "PRAGMA main.foreign_key_list(%Q)", child, &rows);
  // The test of rc has to come first, as rows may still be null after a failed read.
  for (size_t i = 0; rc == SQLITE_OK && i < rows->size(); i++) {
    const std::vector<sqlite3_value*>& row = (*rows)[i];
    const int id = sqlite3_value_int(row[0]);
    if (keys->empty() || keys->back().id != id) {
      ForeignKey key;
      key.id = id;
      key.parent = valueText(row[2]);
      key.onUpdate = valueText(row[5], "NO ACTION");
      key.onDelete = valueText(row[6], "NO ACTION");
      keys->push_back(std::move(key));
    }
    ForeignKey& key = keys->back();
    key.childColumns.push_back(valueText(row[3]));
    // Kept apart from the name, because valueText turns a NULL into an empty string and the two
    // could not be told apart later.
    key.declared.push_back(sqlite3_value_type(row[4]) != SQLITE_NULL);
    key.declaredColumns.push_back(valueText(row[4]));
  }
  return rc;
}

// Describes the key as it was declared, not with the columns foreignKeyQuery resolves: a single
// child column that merely says REFERENCES p gives "ReferencedColumns": [""].
std::string foreignKeyInfo(const ForeignKey& key) {
  std::vector<const char*> children;
  std::vector<const char*> referenced;
  for (const auto& name : key.childColumns) children.push_back(name.c_str());
  for (const auto& name : key.declaredColumns) referenced.push_back(name.c_str());
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "{\"Columns\": ");
  vaskmereAppendJsonNames(text, children.data(), static_cast<int>(children.size()));
  sqlite3_str_appendall(text, ", \"ReferencedTable\": ");
  vaskmereAppendJsonString(text, key.parent.c_str());
  sqlite3_str_appendall(text, ", \"ReferencedColumns\": ");
  vaskmereAppendJsonNames(text, referenced.data(), static_cast<int>(referenced.size()));
  sqlite3_str_appendall(text, ", \"OnUpdate\": ");
  vaskmereAppendJsonString(text, key.onUpdate.c_str());
  sqlite3_str_appendall(text, ", \"OnDelete\": ");
  vaskmereAppendJsonString(text, key.onDelete.c_str());
  sqlite3_str_appendall(text, "}");
  char* finished = sqlite3_str_finish(text);
  // sqlite3_str_finish returns null when an allocation failed, and a std::string must not be built
  // from null, so info is then empty.
  std::string info = finished != nullptr ? finished : "";
  sqlite3_free(finished);
  return info;
}

// The column holds a value. Not IS NOT NULL: the SQL engine takes that to be true of a column
// declared NOT NULL, and a merge can leave NULLs there, which are neither keys nor references.
std::string holdsValue(const std::string& alias, const std::string& column) {
  return "typeof(" + alias + "." + quoteIdentifier(column) + ") <> 'null'";
}

// The query for the orphans of one foreign key. The parent is probed as the SQL engine's own check
// does: by its primary key or the unique index over the referenced columns, under the parent's
// collations.
int foreignKeyQuery(sqlite3* db, const TableKey& key, const ForeignKey& foreignKey, OffenderQuery* query) {
  std::vector<std::string> referenced = foreignKey.declaredColumns;
  // One column without a declared name is enough to need the parent's primary key. For (a, b)
  // REFERENCES p, where p has the key (x, y), a is paired with x and b with y by position.
  if (std::find(foreignKey.declared.begin(), foreignKey.declared.end(), false) != foreignKey.declared.end()) {
    MergePkInfo parentKey;
    const int rc = loadMergePkInfo(db, foreignKey.parent.c_str(), &parentKey);
    if (rc != SQLITE_OK) return rc;
    for (size_t i = 0; i < referenced.size(); i++) {
      if (foreignKey.declared[i]) continue;
      // A child column beyond the end of the parent's key has no partner, so the schema cannot be
      // used as it stands.
      if (i >= parentKey.names.size()) return SQLITE_CORRUPT;
      referenced[i] = parentKey.names[i];
    }
  }
  std::string condition;
  // A NULL in any child column exempts the row from the constraint, so all of them must hold
  // values before a missing parent counts.
  for (size_t i = 0; i < foreignKey.childColumns.size(); i++) {
    if (i > 0) condition += " AND ";
    condition += holdsValue(key.alias, foreignKey.childColumns[i]);
  }
  condition += " AND NOT EXISTS (SELECT 1 FROM main." + quoteIdentifier(foreignKey.parent) + " AS p WHERE ";
  for (size_t i = 0; i < foreignKey.childColumns.size(); i++) {
    if (i > 0) condition += " AND ";
    // The parent's column stands on the left because SQLite compares two columns under the
    // collation of the left one. For a child column a that references p.x, with the alias c, the
    // condition reads: a holds a value AND NOT EXISTS (a row p WHERE p.x = c.a).
    condition += "p." + quoteIdentifier(referenced[i]) + " = " + key.alias + "." +
                 quoteIdentifier(foreignKey.childColumns[i]);
  }
  condition += ")";
  *query = OffenderQuery{condition, {}};
  return SQLITE_OK;
}

// The check of one foreign key of a changed child or parent: its orphans' query, whether only the
// child's changed rows need it (its parent is unchanged) and the info of its violations.
struct ForeignKeyCheck {
  OffenderQuery query;
  // False makes the walk cover the whole child, since deleting or changing a parent row can orphan
  // child rows that did not change themselves.
  bool changedRowsOnly = true;
  std::string info;
};

// Builds a check for each foreign key that a change could have broken, and is shared by the
// detector and keyDetectorQueries so that both choose alike. With only the child changed, its
// changed rows suffice; with the parent changed, the whole child is needed whether or not it
// changed too.
int foreignKeyChecks(sqlite3* db, const DetectCatalogs& catalogs, const std::string& child, const TableKey& key,
                     std::vector<ForeignKeyCheck>* checks) {
  const bool childChanged = catalogs.changed(child.c_str());
  std::vector<ForeignKey> keys;
  int rc = readForeignKeys(db, catalogs, child, &keys);
  for (size_t i = 0; rc == SQLITE_OK && i < keys.size(); i++) {
    const bool parentChanged = catalogs.changed(keys[i].parent.c_str());
    // Neither side moved since the comparison point, so this key can have gained no orphan.
    if (!childChanged && !parentChanged) continue;
    ForeignKeyCheck check;
    check.changedRowsOnly = !parentChanged;
    check.info = foreignKeyInfo(keys[i]);
    rc = foreignKeyQuery(db, key, keys[i], &check.query);
    if (rc == SQLITE_OK) checks->push_back(std::move(check));
  }
  return rc;
}

// ---- unique indexes ----

struct UniqueIndex {
  std::string name;
  // Points into the connection's in-memory schema: it is not freed here and must not be used after
  // that schema is reloaded.
  Index* index = nullptr;
  // In key order, so entry k matches azColl[k] and aSortOrder[k] of the index, parameter k + 1 of
  // keyRun and extra k of indexedRowsQuery.
  std::vector<std::string> columns;
  std::string where;  // the partial predicate, or empty
};

// For an index u on (a, b) the text is {"Columns": ["a", "b"], "Name": "u"}.
std::string uniqueInfo(const UniqueIndex& unique) {
  std::vector<const char*> names;
  for (const auto& name : unique.columns) names.push_back(name.c_str());
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "{\"Columns\": ");
  vaskmereAppendJsonNames(text, names.data(), static_cast<int>(names.size()));
  sqlite3_str_appendall(text, ", \"Name\": ");
  vaskmereAppendJsonString(text, unique.name.c_str());
  sqlite3_str_appendall(text, "}");
  char* finished = sqlite3_str_finish(text);
  std::string info = finished != nullptr ? finished : "";
  sqlite3_free(finished);
  return info;
}

int readUniqueIndexes(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                      std::vector<UniqueIndex>* indexes) {
  const DetectCatalogs::SchemaRows* rows = nullptr;
  int rc = catalogs.schemaRows(db, "PRAGMA main.index_list(%Q)", table, &rows);
  std::vector<std::pair<std::string, bool>> names;
  for (size_t i = 0; rc == SQLITE_OK && i < rows->size(); i++) {
    const std::vector<sqlite3_value*>& row = (*rows)[i];
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(row[1]));
    const auto* origin = reinterpret_cast<const char*>(sqlite3_value_text(row[3]));
    if (sqlite3_value_int(row[2]) == 0 || name == nullptr || (origin != nullptr && std::strcmp(origin, "pk") == 0)) {
      continue;
    }
    names.emplace_back(name, sqlite3_value_int(row[4]) != 0);
  }
  for (size_t i = 0; rc == SQLITE_OK && i < names.size(); i++) {
    UniqueIndex unique;
    unique.name = names[i].first;
    unique.index = sqlite3FindIndex(db, unique.name.c_str(), "main");
    if (unique.index == nullptr) return SQLITE_CORRUPT;
    Table* owner = unique.index->pTable;
    // aiColumn is negative for an expression or the rowid. Such a key has no column name to put
    // into the queries built below, so the index does not enter the list; at least one key column
    // is required because keyRun subtracts one from their number.
    bool plain = unique.index->nKeyCol > 0;
    for (int k = 0; plain && k < unique.index->nKeyCol; k++) {
      const int column = unique.index->aiColumn[k];
      plain = column >= 0 && column < owner->nCol;
      if (plain) unique.columns.push_back(owner->aCol[column].zCnName);
    }
    if (!plain) continue;
    rc = uniqueIndexWhereSql(db, unique.name.c_str(), names[i].second, &unique.where);
    if (rc == SQLITE_OK) indexes->push_back(std::move(unique));
  }
  return rc;
}

// The rows whose key equals the parameters under the index's collations: equalities on the leading
// columns and a closed range on the last, so the SQL engine reads every row of the run from the
// index instead of trusting it to hold one row per key.
std::string keyRun(const UniqueIndex& unique, const std::string& alias) {
  std::string text;
  // Cannot wrap below zero, as readUniqueIndexes admits only indexes with a key column.
  const size_t last = unique.columns.size() - 1;
  for (size_t k = 0; k < unique.columns.size(); k++) {
    const char* collation = unique.index->azColl[k];
    const std::string column = alias + "." + quoteIdentifier(unique.columns[k]);
    // An explicit COLLATE outranks the column's declared collation, so the comparison follows the
    // index even where the two differ.
    const std::string value = "?" + std::to_string(k + 1) + " COLLATE " +
                              quoteIdentifier(collation != nullptr ? collation : "BINARY");
    if (k > 0) text += " AND ";
    // For (a, b) this gives a = ?1 AND b >= ?2 AND b <= ?2; a single column gets the range alone.
    // Turning the range into an equality would let the engine stop after one row of a unique
    // index.
    text += k < last ? column + " = " + value : column + " >= " + value + " AND " + column + " <= " + value;
  }
  return text;
}

// The index's order: its key columns under their collations and sort orders.
std::string keyOrder(const UniqueIndex& unique, const std::string& alias) {
  std::string text;
  // Collation and direction must both match the index for its order to serve as the query's order:
  // an index on (a, b DESC) gives a ascending and b descending, each with its COLLATE.
  for (size_t k = 0; k < unique.columns.size(); k++) {
    const char* collation = unique.index->azColl[k];
    if (k > 0) text += ", ";
    text += alias + "." + quoteIdentifier(unique.columns[k]) + " COLLATE " +
            quoteIdentifier(collation != nullptr ? collation : "BINARY") +
            (unique.index->aSortOrder[k] != 0 ? " DESC" : "");
  }
  return text;
}

// A unique index treats NULLs as distinct from each other, so a row with a NULL in any key column
// cannot belong to a run.
std::string keyNotNull(const UniqueIndex& unique, const std::string& alias) {
  std::string text;
  for (size_t k = 0; k < unique.columns.size(); k++) {
    if (k > 0) text += " AND ";
    text += holdsValue(alias, unique.columns[k]);
  }
  return text;
}

// The rows an index holds, with their key values: its key columns all hold values and its
// predicate holds.
OffenderQuery indexedRowsQuery(const UniqueIndex& unique, const TableKey& key) {
  OffenderQuery query{keyNotNull(unique, key.alias), {}};
  // The parentheses keep an OR inside the predicate from splitting the condition: without them,
  // keys AND x OR y would admit rows with NULL keys wherever y holds.
  if (!unique.where.empty()) query.condition += " AND (" + unique.where + ")";
  // The extras come back in index column order, which the sort key and the bound parameters both
  // rely on.
  for (const auto& column : unique.columns) query.extras.push_back(key.alias + "." + quoteIdentifier(column));
  return query;
}

// The runs of equal keys, ordered as the index orders them (by the keys' sort keys).
class RunCollector {
 public:
  // Holds a reference to the KeyInfo until the destructor releases it. A constructor cannot return
  // a code, so a null KeyInfo is reported later, by sortKeyOf.
  RunCollector(sqlite3* db, Index* index) : keyInfo_(vaskmereKeyInfoOfIndex(db, index)), keyCount_(index->nKeyCol) {}
  ~RunCollector() {
    if (keyInfo_ != nullptr) sqlite3KeyInfoUnref(keyInfo_);
    sqlite3_free(buffer_);
  }
  // A copy would release the KeyInfo and free the buffer a second time.
  RunCollector(const RunCollector&) = delete;
  RunCollector& operator=(const RunCollector&) = delete;

  // The sort key of a record of the key values (empty: it could not be built).
  int sortKeyOf(const std::vector<uint8_t>& record, std::string* sortKey) {
    if (keyInfo_ == nullptr || record.empty()) return SQLITE_NOMEM;
    int keyLength = 0;
    // The first keyCount_ fields are encoded under the index's collations, so values that the
    // index holds equal, such as 'A' and 'a' under NOCASE, get one sort key. The buffer is kept
    // between calls and the bytes are copied out of it below.
    const int rc = sortKeyFromRecordPrefixCollBuffer(record.data(), static_cast<int>(record.size()), keyCount_,
                                                     keyInfo_, &buffer_, &capacity_, &keyLength);
    if (rc == SQLITE_OK) sortKey->assign(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(keyLength));
    return rc;
  }

  // An entry may hold an empty run: collectChangedRuns leaves one for a key it has seen but found
  // no duplicates for. Readers must therefore skip runs of fewer than two rows.
  std::map<std::string, std::vector<RowCopy>> runs;

 private:
  KeyInfo* keyInfo_;
  int keyCount_;
  unsigned char* buffer_ = nullptr;
  int capacity_ = 0;
};

// Copies the bytes, because a StoredRow only points at its key and value and the run has to
// outlast the lookup that filled it.
RowCopy memberOf(const StoredRow& row) {
  RowCopy member;
  member.rowid = row.rowid;
  member.key.assign(reinterpret_cast<const char*>(row.key), static_cast<size_t>(row.keyLength));
  if (row.value != nullptr) member.value.assign(reinterpret_cast<const char*>(row.value), static_cast<size_t>(row.valueLength));
  return member;
}

// Without an ancestor (or for a table the ancestor lacks): the rows in the index's order, every
// row whose key equals its neighbour's, in table order within each run. The index is only walked
// in its order, so nothing is sorted; the neighbours' keys are compared here, so a key that several
// rows share is never taken for one row. Only the rows of a run are read back from the table.
int collectAllRuns(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const TableKey& key,
                   const UniqueIndex& unique, RunCollector* collector) {
  const OffenderQuery query = indexedRowsQuery(unique, key);
  std::string values;
  // The key values follow the identity columns in the select list, so reading them starts at
  // identityCount().
  for (const auto& extra : query.extras) values += ", " + extra;
  sqlite3_stmt* statement = nullptr;
  // Ordering by the key puts the rows of a run next to each other, which the loop below depends
  // on; the identity only settles the order within a run.
  int rc = prepareFormatted(db, &statement, "SELECT %s%s FROM main.\"%w\" AS %s WHERE %s ORDER BY %s, %s",
                            key.identityList().c_str(), values.c_str(), table.c_str(), key.alias.c_str(),
                            query.condition.c_str(), keyOrder(unique, key.alias).c_str(), key.identityList().c_str());
  StoredRowFinder finder(db, catalogs, table.c_str(), key);
  // The sort key shared by all current candidates. It changes only after they have been flushed.
  std::string runKey;
  std::vector<StoredRowFinder::Identity> candidates;
  // Closes the current run: reads its rows back if there are at least two candidates, files them
  // under runKey and empties the list for the next key. It must be called before runKey is
  // replaced, or the run would be filed under its neighbour's key.
  auto flush = [&]() {
    std::vector<RowCopy> run;
    int found = SQLITE_OK;
    for (size_t i = 0; candidates.size() > 1 && found == SQLITE_OK && i < candidates.size(); i++) {
      StoredRow stored;
      found = finder.find(candidates[i], &stored);
      if (found == SQLITE_OK) run.push_back(memberOf(stored));
      // A candidate the finder cannot locate is left out rather than failing the walk; if fewer
      // than two rows remain, the run is dropped below.
      if (found == SQLITE_NOTFOUND) found = SQLITE_OK;
    }
    candidates.clear();
    if (found == SQLITE_OK && run.size() > 1) {
      std::sort(run.begin(), run.end(), [&](const RowCopy& x, const RowCopy& y) {
        // Rowids compare as numbers, while tables without one compare by the bytes of their stored
        // key.
        return key.hasRowid ? x.rowid < y.rowid : x.key < y.key;
      });
      collector->runs[runKey] = std::move(run);
    }
    return found;
  };
  std::string sortKey;
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    rc = collector->sortKeyOf(recordOfColumns(statement, key.identityCount(), static_cast<int>(query.extras.size())),
                              &sortKey);
    // For the keys 5, 7, 7, 9 the change to 7 flushes the lone 5 and drops it, the change to 9
    // stores the two 7s, and the flush after the loop drops the 9. On the first row there are no
    // candidates yet, so flushing does nothing.
    if (rc == SQLITE_OK && sortKey != runKey) {
      rc = flush();
      runKey.swap(sortKey);
    }
    if (rc == SQLITE_OK) candidates.push_back(finder.identityOf(statement, 0));
  }
  // No later key closes the last run, so it is flushed here; this also turns SQLITE_DONE into
  // SQLITE_OK.
  if (rc == SQLITE_DONE) rc = flush();
  // The statement is finalized on every path, and an earlier error takes precedence over the code
  // this returns.
  const int finished = sqlite3_finalize(statement);
  return rc != SQLITE_OK ? rc : finished;
}

// With an ancestor: the runs that hold a changed row, each whole.
int collectChangedRuns(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const TableKey& key,
                       const UniqueIndex& unique, RunCollector* collector) {
  const OffenderQuery query = indexedRowsQuery(unique, key);
  // Prepared when a key first needs it.
  sqlite3_stmt* members = nullptr;
  const auto prepareMembers = [&]() {
    // Through this index alone: another unique index whose key the run's equalities cover would be
    // trusted to hold one row per key.
    return prepareFormatted(db, &members, "SELECT %s FROM main.\"%w\" AS %s INDEXED BY \"%w\" WHERE %s%s%s%s",
                            key.identityList().c_str(), table.c_str(), key.alias.c_str(), unique.name.c_str(),
                            keyRun(unique, key.alias).c_str(), unique.where.empty() ? "" : " AND (",
                            unique.where.c_str(), unique.where.empty() ? "" : ")");
  };
  StoredRowFinder finder(db, catalogs, table.c_str(), key);
  const int keyCount = static_cast<int>(query.extras.size());
  // Walks only the changed rows that the index covers, and uses each one's key to look up the full
  // run, including members that did not change.
  const int rc = forEachOffendingRow(db, catalogs, table.c_str(), key, query, true,
                           [&](sqlite3_value* const* values, const StoredRow&) {
                             std::string sortKey;
                             int stepRc = collector->sortKeyOf(recordOfValues(values, keyCount), &sortKey);
                             if (stepRc != SQLITE_OK) return stepRc;
                             // Seen now, with no run until one is read.
                             const auto [slot, unseen] = collector->runs.try_emplace(std::move(sortKey));
                             // Another changed row with this key came first and its run has been
                             // dealt with, so a run of three changed rows is read once and not
                             // three times.
                             if (!unseen) return SQLITE_OK;
                             // A key held by one row alone, the usual case, reads nothing back;
                             // mostly the index's tree tells so without the statement.
                             bool alone = false;
                             stepRc = uniqueKeyHeldAlone(db, unique.index, values, slot->first, &alone);
                             // Leaving here keeps the empty entry in the map, which marks the key
                             // as seen.
                             if (stepRc != SQLITE_OK || alone) return stepRc;
                             if (members == nullptr) stepRc = prepareMembers();
                             for (int k = 0; stepRc == SQLITE_OK && k < keyCount; k++) {
                               // Parameter k + 1 is the one keyRun wrote for column k.
                               stepRc = sqlite3_bind_value(members, k + 1, values[k]);
                             }
                             std::vector<StoredRowFinder::Identity> identities;
                             // All identities are gathered before any row is looked up, so the
                             // statement can be reset first and a lone row costs no lookup.
                             while (stepRc == SQLITE_OK && (stepRc = sqlite3_step(members)) == SQLITE_ROW) {
                               identities.push_back(finder.identityOf(members, 0));
                               stepRc = SQLITE_OK;
                             }
                             if (stepRc == SQLITE_DONE) stepRc = SQLITE_OK;
                             // Ends the read and readies the statement for the next key's values.
                             // A null statement, left by a failed prepare, is accepted and does
                             // nothing.
                             const int reset = sqlite3_reset(members);
                             if (stepRc == SQLITE_OK) stepRc = reset;
                             std::vector<RowCopy> run;
                             // The changed row itself is among the identities, so a single one
                             // means there is no duplicate and nothing is read back.
                             const size_t runLength = identities.size() > 1 ? identities.size() : 0;
                             for (size_t i = 0; stepRc == SQLITE_OK && i < runLength; i++) {
                               StoredRow stored;
                               stepRc = finder.find(identities[i], &stored);
                               if (stepRc == SQLITE_OK) run.push_back(memberOf(stored));
                               if (stepRc == SQLITE_NOTFOUND) stepRc = SQLITE_OK;
                             }
                             if (stepRc == SQLITE_OK && run.size() > 1) {
                               std::sort(run.begin(), run.end(), [&](const RowCopy& a, const RowCopy& b) {
                                 return key.hasRowid ? a.rowid < b.rowid : a.key < b.key;
                               });
                               // The slot is still valid here, since std::map does not move its
                               // entries.
                               slot->second = std::move(run);
                             }
                             return stepRc;
                           });
  // Null when no key got as far as needing the statement, which sqlite3_finalize accepts.
  sqlite3_finalize(members);
  return rc;
}

// Compares without regard to case and demands that no letter, digit or underscore touch the word:
// ON matches in "u ON t" but neither in "ONE" nor in "icon".
bool keyWordAt(const std::string& text, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  if (at + n > text.size() || sqlite3_strnicmp(text.c_str() + at, word, static_cast<int>(n)) != 0) return false;
  auto wordByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  return (at == 0 || !wordByte(text[at - 1])) && (at + n == text.size() || !wordByte(text[at + n]));
}

}  // namespace

int uniqueIndexWhereSql(sqlite3* db, const char* index, bool partial, std::string* where) {
  where->clear();
  if (!partial) return SQLITE_OK;
  if (index == nullptr) return SQLITE_CORRUPT;
  sqlite3_stmt* statement = nullptr;
  int rc = prepareFormatted(db, &statement, "SELECT sql FROM main.sqlite_master WHERE type='index' AND name=?1");
  // SQLITE_STATIC makes no copy, so the caller's index name has to stay in place until the
  // statement is finalized.
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(statement, 1, index, -1, SQLITE_STATIC);
  std::string sql;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      sql = columnText(statement, 0);
      // SQLite stores a NULL statement text for indexes it creates by itself; columnText makes
      // that empty, and a partial index cannot do without its text.
      rc = sql.empty() ? SQLITE_CORRUPT : SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return rc;
  // Scans the statement once, tracking quotes and parenthesis depth. In CREATE UNIQUE INDEX u ON
  // t(a) WHERE b > 0, ON sets afterOn, (a) is passed at depth 1, and the text returned is b > 0.
  bool afterOn = false;
  int depth = 0;
  for (size_t i = 0; i < sql.size(); i++) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == close) {
          // A doubled quote stands for the character itself, so 'it''s' is one string; square
          // brackets have no such escape.
          if (j + 1 < sql.size() && sql[j + 1] == close && c != '[') {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      // Leaves i on the closing quote, which the loop's own step then passes. An unclosed quote
      // runs to the end of the text and so ends in SQLITE_CORRUPT.
      i = j;
      continue;
    }
    if (c == '(') depth++;
    if (c == ')' && depth > 0) depth--;
    if (depth != 0) continue;
    if (!afterOn && keyWordAt(sql, i, "ON")) {
      afterOn = true;
      // Together with the loop's increment this skips both letters of ON.
      i += 1;
    } else if (afterOn && keyWordAt(sql, i, "WHERE")) {
      size_t j = i + 5;
      while (j < sql.size() && (sql[j] == ' ' || sql[j] == '\t' || sql[j] == '\n' || sql[j] == '\r')) j++;
      if (j >= sql.size()) return SQLITE_CORRUPT;
      *where = sql.substr(j);
      return SQLITE_OK;
    }
  }
  return SQLITE_CORRUPT;
}

// Runs one walk over the child for each check, so a row that breaks two foreign keys yields two
// violations with different info.
int vaskmereDetectMergeFkViolations(const ViolationDetectorCall& call) {
  sqlite3* db = call.db;
  return runTableDetector(call, false, false, [&](const DetectCatalogs& catalogs, const std::string& child,
                                                  const std::string&, const TableKey& key, int32_t* count) {
    std::vector<ForeignKeyCheck> checks;
    int rc = foreignKeyChecks(db, catalogs, child, key, &checks);
    for (size_t i = 0; rc == SQLITE_OK && i < checks.size(); i++) {
      const char* info = checks[i].info.c_str();
      rc = forEachOffendingRow(db, catalogs, child.c_str(), key, checks[i].query, checks[i].changedRowsOnly,
                               [&](sqlite3_value* const*, const StoredRow& stored) {
                                 const int appended = appendViolation(db, child.c_str(), kViolationForeignKey, stored, info);
                                 // Counts only what was really appended; returning the code hands
                                 // a failure back to the walk.
                                 if (appended == SQLITE_OK) (*count)++;
                                 return appended;
                               });
    }
    return rc;
  });
}

int vaskmereDetectMergeUniqueViolations(const ViolationDetectorCall& call) {
  sqlite3* db = call.db;
  return runTableDetector(call, false, true, [&](const DetectCatalogs& catalogs, const std::string& table,
                                                 const std::string&, const TableKey& key, int32_t* count) {
    std::vector<UniqueIndex> indexes;
    int rc = readUniqueIndexes(db, catalogs, table, &indexes);
    // A table the ancestor lacks has no earlier rows to compare with, so it takes the full walk
    // just as a run without an ancestor does.
    const bool followChanges = catalogs.hasAncestor() && catalogs.ancestorEntry(table.c_str()) != nullptr;
    for (size_t i = 0; rc == SQLITE_OK && i < indexes.size(); i++) {
      // Each index needs a collector of its own, because sort keys built under different
      // collations cannot share one map.
      RunCollector collector(db, indexes[i].index);
      rc = followChanges ? collectChangedRuns(db, catalogs, table, key, indexes[i], &collector)
                         : collectAllRuns(db, catalogs, table, key, indexes[i], &collector);
      const std::string info = uniqueInfo(indexes[i]);
      // Violations are written once the index's collection has finished, in the order of the keys
      // and, within a run, in table order.
      for (auto run = collector.runs.begin(); rc == SQLITE_OK && run != collector.runs.end(); ++run) {
        // Passes over the keys that collectChangedRuns marked as seen without finding a duplicate.
        if (run->second.size() < 2) continue;
        for (const RowCopy& member : run->second) {
          StoredRow row = member.stored();
          // Without a rowid the stored key alone identifies the row, so the number is set to a
          // fixed 0.
          if (!key.hasRowid) row.rowid = 0;
          rc = appendViolation(db, table.c_str(), kViolationUniqueIndex, row, info.c_str());
          if (rc != SQLITE_OK) break;
          (*count)++;
        }
      }
    }
    return rc;
  });
}

// Appends the same queries the two detectors build, foreign keys before unique indexes. On failure
// some queries may already be in the list, so the result code decides whether it can be used.
int keyDetectorQueries(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const TableKey& key,
                       std::vector<OffenderQuery>* queries) {
  std::vector<ForeignKeyCheck> checks;
  int rc = foreignKeyChecks(db, catalogs, table, key, &checks);
  for (const ForeignKeyCheck& check : checks) {
    // A key whose parent changed needs the whole child, which a walk over the changed rows cannot
    // answer.
    if (check.changedRowsOnly) queries->push_back(check.query);
  }
  std::vector<UniqueIndex> indexes;
  if (rc == SQLITE_OK) rc = readUniqueIndexes(db, catalogs, table, &indexes);
  // This query selects every row the index covers, not just duplicates: whether a key is shared
  // takes a further look at the index.
  for (const UniqueIndex& unique : indexes) queries->push_back(indexedRowsQuery(unique, key));
  return rc;
}
