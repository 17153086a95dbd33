/*
 * Reads a table's columns from the CREATE text a catalog stores, and counts the cells that differ
 * between two records whose column lists may differ. Both loaders fetch the text with createTextOf
 * and learn from it with learnColumns; LearntColumns first looks for a definition it already
 * holds. CellComparison is used in two steps: build matches the columns and must succeed before
 * count runs. It keeps pointers to both column lists, so these must outlive it.
 */
#include "history/cell_changes.h"

#include <cstring>
#include <utility>

#include "vc/private_schema.h"
#include "vc/record_fields.h"
#include "vc/schema_entries.h"

namespace {

// A record's field, NULL beyond its end.
VaskmereField fieldOf(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed, int32_t field) {
  // Serial type 0 is NULL in SQLite's record format, so a short record, written before a column
  // was added, reads as NULL there.
  if (field < 0 || field >= parsed.nField) return VaskmereField{0, record, length, 0};
  return VaskmereField{parsed.aSerialType[field], record, length, parsed.aOffset[field]};
}

bool holdsValue(const VaskmereField& field) { return field.serialType != 0; }

}  // namespace

VersionColumns::~VersionColumns() {
  sqlite3_free(createSql);
  vaskmereFreeColInfo(&info);
}

namespace {

// The table's CREATE text in the catalog; null when the catalog stores none.
int createTextOf(sqlite3* db, const ProllyHash& catalog, const char* table, char** sql) {
  *sql = nullptr;
  VaskmereSchemaEntry entry{};
  int found = 0;
  const int rc = loadSchemaEntryFromCatalog(db, &catalog, table, &entry, &found);
  // The swap leaves null in the entry, so clearing it cannot free the text the caller now owns.
  if (rc == SQLITE_OK && found) std::swap(*sql, entry.sql);
  clearSchemaEntry(&entry);
  return rc;
}

// Learns the columns of a CREATE text, which `columns` takes.
int learnColumns(char* sql, const char* table, VersionColumns* columns) {
  // Ownership moves before the text is run, so the destructor frees it even when learning fails.
  columns->createSql = sql;
  return sql != nullptr ? vaskmereColumnsOfCreateText(sql, table, &columns->info) : SQLITE_OK;
}

}  // namespace

int versionColumnsLoad(sqlite3* db, const ProllyHash& catalog, const char* table, VersionColumns* columns) {
  char* sql = nullptr;
  const int rc = createTextOf(db, catalog, table, &sql);
  return rc == SQLITE_OK ? learnColumns(sql, table, columns) : rc;
}

int LearntColumns::load(sqlite3* db, const ProllyHash& catalog, const char* table, const VersionColumns** columns) {
  static const VersionColumns kNone;
  *columns = &kNone;
  char* sql = nullptr;
  int rc = createTextOf(db, catalog, table, &sql);
  if (rc != SQLITE_OK || sql == nullptr) return rc;
  for (const auto& known : definitions_) {
    if (known->table == table && std::strcmp(known->columns.createSql, sql) == 0) {
      sqlite3_free(sql);
      *columns = &known->columns;
      return SQLITE_OK;
    }
  }
  auto learnt = std::make_unique<Definition>();
  learnt->table = table;
  rc = learnColumns(sql, table, &learnt->columns);
  if (rc != SQLITE_OK) return rc;
  *columns = &learnt->columns;
  // Definitions sit behind unique_ptr, so column pointers handed out earlier stay valid when the
  // vector grows. One that failed to learn is not kept and is tried again next time.
  definitions_.push_back(std::move(learnt));
  return SQLITE_OK;
}

CellComparison::~CellComparison() {
  sqlite3_free(fromOfTo_);
  sqlite3_free(fromMatched_);
  sqlite3_free(parsed_);
}

int CellComparison::build(const VaskmereColInfo& from, const VaskmereColInfo& to) {
  from_ = &from;
  to_ = &to;
  // The extra element keeps the size above zero: sqlite3_malloc64 returns null for zero bytes,
  // which would pass for lack of memory when a side has no columns.
  fromOfTo_ = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * (static_cast<size_t>(to.count) + 1)));
  fromMatched_ = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<size_t>(from.count) + 1));
  parsed_ = static_cast<VaskmereParsedRecord*>(sqlite3_malloc64(2 * sizeof(VaskmereParsedRecord)));
  if (fromOfTo_ == nullptr || fromMatched_ == nullptr || parsed_ == nullptr) return SQLITE_NOMEM;
  std::memset(fromMatched_, 0, static_cast<size_t>(from.count) + 1);
  for (int32_t j = 0; j < to.count; ++j) {
    fromOfTo_[j] = -1;
    // From columns (a, b) to columns (b, c), fromOfTo_ becomes {1, -1} and fromMatched_ {0, 1}.
    for (int32_t i = 0; i < from.count && fromOfTo_[j] < 0; ++i) {
      if (std::strcmp(from.names[i], to.names[j]) == 0) {
        fromOfTo_[j] = i;
        fromMatched_[i] = 1;
      }
    }
  }
  return SQLITE_OK;
}

CellCount CellComparison::count(const uint8_t* oldRecord, int32_t oldLength, const uint8_t* newRecord,
                                int32_t newLength) {
  VaskmereParsedRecord& before = parsed_[0];
  VaskmereParsedRecord& after = parsed_[1];
  if (oldRecord == nullptr || vaskmereParseRecordStrict(oldRecord, oldLength, &before) != SQLITE_OK) before.nField = 0;
  if (newRecord == nullptr || vaskmereParseRecordStrict(newRecord, newLength, &after) != SQLITE_OK) after.nField = 0;
  CellCount cells{0, 0};
  // With columns (a, b) before and (b, c) after, the records (1, 2) and (3, NULL) give changed 2
  // and counted 2: b adds to both, the new but NULL c to counted alone, the dropped a to changed
  // alone.
  for (int32_t j = 0; j < to_->count; ++j) {
    const VaskmereField now = fieldOf(newRecord, newLength, after, to_->fields[j]);
    if (fromOfTo_[j] < 0) {
      ++cells.counted;
      if (holdsValue(now)) ++cells.changed;
      continue;
    }
    const VaskmereField then = fieldOf(oldRecord, oldLength, before, from_->fields[fromOfTo_[j]]);
    if (!vaskmereFieldValuesEqual(then, now)) {
      ++cells.changed;
      ++cells.counted;
    }
  }
  for (int32_t i = 0; i < from_->count; ++i) {
    if (!fromMatched_[i] && holdsValue(fieldOf(oldRecord, oldLength, before, from_->fields[i]))) ++cells.changed;
  }
  return cells;
}
