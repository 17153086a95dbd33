#include "vc/column_info.h"

#include <cstring>

#include "btree/btree_ops.h"
#include "vc/record_fields.h"

namespace {

enum PragmaColumn { kName = 1, kPk = 5, kHidden = 6 };
constexpr int kHiddenVirtual = 2;  // a virtual generated column: no place in the record
constexpr int kHiddenStored = 3;   // a stored generated column: a place, but not visible

// One row of the pragma that takes a place in the record.
struct RecordPlace {
  int32_t column;  // the visible column, or -1
  int32_t pk;
};

// Everything the pragma's rows give, before the fields are numbered.
class ColumnRows {
 public:
  ~ColumnRows() { sqlite3_free(places_); }
  int read(sqlite3_stmt* pragma, int32_t rowCount, VaskmereColInfo* info);
  int32_t placeCount() const { return placeCount_; }
  const RecordPlace& place(int32_t i) const { return places_[i]; }

 private:
  RecordPlace* places_ = nullptr;
  int32_t placeCount_ = 0;
};

int ColumnRows::read(sqlite3_stmt* pragma, int32_t rowCount, VaskmereColInfo* info) {
  const auto slots = static_cast<sqlite3_uint64>(rowCount > 0 ? rowCount : 1);
  places_ = static_cast<RecordPlace*>(sqlite3_malloc64(slots * sizeof(RecordPlace)));
  info->names = static_cast<char**>(sqlite3_malloc64(slots * sizeof(char*)));
  info->fields = static_cast<int32_t*>(sqlite3_malloc64(slots * sizeof(int32_t)));
  if (places_ == nullptr || info->names == nullptr || info->fields == nullptr) return SQLITE_NOMEM;
  int rc;
  while ((rc = sqlite3_step(pragma)) == SQLITE_ROW && placeCount_ < rowCount) {
    const int hidden = sqlite3_column_int(pragma, kHidden);
    if (hidden == kHiddenVirtual) continue;
    const int pk = sqlite3_column_int(pragma, kPk);
    int32_t column = -1;
    if (hidden != kHiddenStored) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(pragma, kName));
      char* copy = sqlite3_mprintf("%s", name != nullptr ? name : "");
      if (copy == nullptr) return SQLITE_NOMEM;
      column = info->count++;
      info->names[column] = copy;
    }
    places_[placeCount_++] = RecordPlace{column, pk};
  }
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// The visible column that the SQL engine made the table's rowid alias, or -1. Its own reading
// decides: "INTEGER PRIMARY KEY DESC" is an ordinary key column, "PRIMARY KEY(id DESC)" an alias.
int32_t engineRowidAlias(const Table* table, const VaskmereColInfo& info) {
  if (table->iPKey < 0) return -1;
  const char* name = table->aCol[table->iPKey].zCnName;
  for (int32_t column = 0; name != nullptr && column < info.count; ++column) {
    if (sqlite3StrICmp(info.names[column], name) == 0) return column;
  }
  return -1;
}

// The key shape of the table as the connection's schema declares it.
int readKeyShape(sqlite3* db, const char* tableName, VaskmereColInfo* info) {
  Table* table = sqlite3FindTable(db, tableName, "main");
  info->hasRowid = table == nullptr || HasRowid(table) ? 1 : 0;
  if (info->hasRowid) {
    if (table != nullptr) info->rowidAlias = engineRowidAlias(table, *info);
    return SQLITE_OK;
  }
  Index* primaryKey = sqlite3PrimaryKeyIndex(table);
  if (primaryKey == nullptr) return SQLITE_OK;
  info->keyCount = primaryKey->nKeyCol;
  info->keyOrders = static_cast<uint8_t*>(sqlite3_malloc64(primaryKey->nKeyCol > 0 ? primaryKey->nKeyCol : 1));
  if (info->keyOrders == nullptr) return SQLITE_NOMEM;
  std::memcpy(info->keyOrders, primaryKey->aSortOrder, primaryKey->nKeyCol);
  return SQLITE_OK;
}

// Record fields: the pragma's order for a rowid-alias table or one without a key; else the key
// columns first in key order, then the other places in pragma order.
void numberFields(const ColumnRows& rows, int32_t keyColumns, VaskmereColInfo* info) {
  const bool plain = info->rowidAlias >= 0 || keyColumns == 0;
  int32_t next = keyColumns;
  for (int32_t i = 0; i < rows.placeCount(); ++i) {
    const RecordPlace& place = rows.place(i);
    const int32_t field = plain ? i : place.pk > 0 ? place.pk - 1 : next++;
    if (place.column >= 0) info->fields[place.column] = field;
  }
}

}  // namespace

void vaskmereFreeColInfo(VaskmereColInfo* info) {
  for (int32_t i = 0; info->names != nullptr && i < info->count; ++i) sqlite3_free(info->names[i]);
  sqlite3_free(info->names);
  sqlite3_free(info->fields);
  sqlite3_free(info->keyOrders);
  const int32_t alias = info->rowidAlias;
  *info = kEmptyColInfo;
  info->rowidAlias = alias;
}

int vaskmereGetColumnNames(sqlite3* db, const char* table, VaskmereColInfo* info) {
  *info = kEmptyColInfo;
  char* sql = sqlite3_mprintf("PRAGMA main.table_xinfo(\"%w\")", table);
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* pragma = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &pragma, nullptr);
  sqlite3_free(sql);
  int32_t rowCount = 0;
  while (rc == SQLITE_OK && (rc = sqlite3_step(pragma)) == SQLITE_ROW) {
    ++rowCount;
    rc = SQLITE_OK;
  }
  if (rc == SQLITE_DONE) rc = sqlite3_reset(pragma);
  ColumnRows rows;
  if (rc == SQLITE_OK) rc = rows.read(pragma, rowCount, info);
  sqlite3_finalize(pragma);
  int32_t keyColumns = 0;
  for (int32_t i = 0; rc == SQLITE_OK && i < rows.placeCount(); ++i)
    keyColumns += rows.place(i).column >= 0 && rows.place(i).pk > 0;
  if (rc == SQLITE_OK) rc = readKeyShape(db, table, info);
  if (rc != SQLITE_OK || info->count == 0) {
    vaskmereFreeColInfo(info);
    info->rowidAlias = -1;
    return rc;
  }
  numberFields(rows, keyColumns, info);
  return SQLITE_OK;
}

void vaskmereResultUserCol(sqlite3_context* context, const VaskmereColInfo* info, const uint8_t* record, int32_t length,
                           int64_t rowid, int rowidValid, int column) {
  if (column < 0 || column >= info->count || record == nullptr || length < 1) return sqlite3_result_null(context);
  if (rowidValid && column == info->rowidAlias) return sqlite3_result_int64(context, rowid);
  const int32_t field = info->fields[column];
  VaskmereParsedRecord parsed;
  if (field < 0 || vaskmereParseRecordStrict(record, length, &parsed) != SQLITE_OK || field >= parsed.nField) {
    return sqlite3_result_null(context);
  }
  vaskmereResultField(context, record, length, parsed.aSerialType[field], parsed.aOffset[field]);
}
