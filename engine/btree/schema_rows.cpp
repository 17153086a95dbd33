/*
 * Reads the rows of SQLite's schema table out of a tree and writes such rows back as a new tree.
 * Reading walks the tree with a cursor and parses each record into owned strings, which an array
 * frees unless they are handed to the caller. Writing encodes each row as a SQLite record,
 * collects the records under consecutive keys in a map and flushes that map into a fresh tree.
 * Staging joins both halves: it reads a source and a base schema, picks each row from one side and
 * builds the mixed result.
 */
#include "btree/schema_rows.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/sqlite_array.h"
#include "prolly/cursor.h"
#include "prolly/mutate.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

namespace {

constexpr int kSchemaColumns = 5;
// The values are column positions in a schema record and index the parsed types and offsets.
enum SchemaColumn { kType, kName, kTblName, kRootpage, kSql };
// The row array would pass 2^31 bytes at this many rows.
constexpr int32_t kMaxSchemaRows = 44739243;

// A text column as an owned string, or absent for NULL; anything else is corrupt.
int readTextColumn(const uint8_t* record, const VaskmereParsedRecord& parsed, int column, char** out) {
  const uint32_t serialType = parsed.aSerialType[column];
  if (serialType == record::kSerialNull) return SQLITE_OK;
  if (!record::serialTypeIsText(serialType)) return SQLITE_CORRUPT;
  const uint64_t length = record::contentLength(serialType);
  *out = sqlite3_mprintf("%.*s", static_cast<int>(length), record + parsed.aOffset[column]);
  return *out == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

uint32_t readRootpageColumn(const uint8_t* record, const VaskmereParsedRecord& parsed) {
  const uint32_t serialType = parsed.aSerialType[kRootpage];
  // A rootpage that is NULL or not an integer reads as 0, the value SQLite stores for views and
  // triggers.
  if (!record::serialTypeIsInteger(serialType)) return 0;
  return static_cast<uint32_t>(record::getInteger(record + parsed.aOffset[kRootpage], serialType));
}

int readRow(int64_t rowid, const uint8_t* record, int32_t length, SchemaCatalogRow* row) {
  *row = SchemaCatalogRow{rowid, 0, 0, nullptr, nullptr, nullptr, nullptr};
  VaskmereParsedRecord parsed;
  // Further columns after the fifth are tolerated; fewer than five make the record corrupt.
  if (vaskmereParseRecordStrict(record, length, &parsed) != SQLITE_OK || parsed.nField < kSchemaColumns) {
    return SQLITE_CORRUPT;
  }
  int rc = readTextColumn(record, parsed, kType, &row->type);
  if (rc == SQLITE_OK) rc = readTextColumn(record, parsed, kName, &row->name);
  if (rc == SQLITE_OK) rc = readTextColumn(record, parsed, kTblName, &row->tblName);
  if (rc == SQLITE_OK) rc = readTextColumn(record, parsed, kSql, &row->sql);
  if (rc != SQLITE_OK) {
    // The row's pointers were set to null at the start, so a row that is only partly read can be
    // freed as a whole.
    freeSchemaCatalogRow(row);
    return rc;
  }
  row->rootpage = readRootpageColumn(record, parsed);
  return SQLITE_OK;
}

// Every row of one schema tree, in key order.
int readSchemaTree(const CatalogTrees& trees, const ProllyHash& root, uint8_t flags,
                   SqliteArray<SchemaCatalogRow>* rows) {
  // An empty root is a table without rows, not an error.
  if (prollyHashIsEmpty(&root)) return SQLITE_OK;
  ProllyCursor cursor;
  prollyCursorInit(&cursor, trees.store, trees.cache, &root, flags, 0);
  int rc = prollyCursorFirst(&cursor, nullptr);
  while (rc == SQLITE_OK && cursor.state == prolly::kCursorOnEntry) {
    // Checked before the row is read, so the array ends at 44739242 rows, one short of the limit.
    if (rows->size() + 1 >= kMaxSchemaRows) {
      rc = SQLITE_NOMEM;
      break;
    }
    const uint8_t* value = nullptr;
    int32_t length = 0;
    prollyCursorValue(&cursor, &value, &length);
    SchemaCatalogRow row;
    rc = readRow(prollyCursorIntKey(&cursor), value, length, &row);
    if (rc != SQLITE_OK) break;
    rc = rows->push(row);
    if (rc != SQLITE_OK) {
      // The array did not take the row, so its strings are still owned here. A failed readRow has
      // already freed its own.
      freeSchemaCatalogRow(&row);
      break;
    }
    rc = prollyCursorNext(&cursor);
  }
  prollyCursorClose(&cursor);
  return rc;
}

// Rows whose strings the array owns until they are handed out.
struct OwnedRows {
  // Early returns free the strings through the destructor. loadSchemaCatalogRows releases the
  // array on success, which passes them to the caller.
  SqliteArray<SchemaCatalogRow> rows;
  ~OwnedRows() {
    for (SchemaCatalogRow& row : rows) freeSchemaCatalogRow(&row);
  }
};

// One column of a record being written: a text (absent = NULL) or the integer rootpage.
struct RecordColumn {
  uint64_t serialType;
  uint64_t length;
  const char* text;
};

RecordColumn textColumn(const char* text) {
  if (text == nullptr) return {record::kSerialNull, 0, nullptr};
  const uint64_t length = std::strlen(text);
  // SQLite encodes a text's length in its serial type as twice the length plus 13: "abc" gives 19.
  return {length * 2 + record::kSerialFirstText, length, text};
}

bool isNamedIn(const char* name, const char* const* names, int32_t count) {
  if (name == nullptr) return false;
  for (int32_t i = 0; i < count; i++) {
    if (names[i] != nullptr && std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}

bool typeIs(const SchemaCatalogRow& row, const char* type) {
  return row.type != nullptr && std::strcmp(row.type, type) == 0;
}

bool isViewOrTrigger(const SchemaCatalogRow& row) { return typeIs(row, "view") || typeIs(row, "trigger"); }

// Whether a row of the staging candidates comes from the side it was read from.
bool takenFromSide(const SchemaCatalogRow& row, bool fromSource, const char* const* names, int32_t nameCount,
                   bool takeViewsFromSource) {
  // Views and triggers come as a block from one side, whatever names are listed.
  if (isViewOrTrigger(row)) return fromSource == takeViewsFromSource;
  // An index follows its table, so it is looked up by the table's name and not its own.
  const char* listed = typeIs(row, "index") ? row.tblName : row.name;
  // A listed table is taken from the source and an unlisted one from the base. With "t1" listed,
  // the source's t1 row is kept, the base's t1 row is skipped, and t2 comes from the base, so no
  // table is taken from both sides.
  return fromSource == isNamedIn(listed, names, nameCount);
}

// The rootpage a base "table" row takes in the staged schema table.
uint32_t stagedBaseRootpage(const SchemaCatalogRow& row, const TableEntry* entries, int32_t entryCount,
                            const SqliteArray<SchemaCatalogRow>& sourceRows) {
  // Finds the table's number by name, first in the given catalog entries, then among the source's
  // tables, and keeps the base's own number when neither knows the name. Rows that are not tables
  // keep their rootpage.
  if (!typeIs(row, "table") || row.name == nullptr) return row.rootpage;
  for (int32_t i = 0; i < entryCount; i++) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, row.name) == 0) return entries[i].tableNumber;
  }
  for (const SchemaCatalogRow& source : sourceRows) {
    if (typeIs(source, "table") && source.name != nullptr && std::strcmp(source.name, row.name) == 0) {
      return source.rootpage;
    }
  }
  return row.rootpage;
}

}  // namespace

int loadSchemaCatalogRows(const CatalogTrees& trees, const TableEntry* entries, int32_t entryCount,
                          SchemaCatalogRow** rows, int32_t* rowCount, ProllyHash* root, uint8_t* flags) {
  *rows = nullptr;
  *rowCount = 0;
  *root = ProllyHash{};
  *flags = 0;
  const TableEntry* schema = nullptr;
  for (int32_t i = 0; i < entryCount && schema == nullptr; i++) {
    if (entries[i].tableNumber == catalog_blob::kSchemaTableNumber) schema = &entries[i];
  }
  // A catalog without a schema table yields no rows and an empty root, and still succeeds.
  if (schema == nullptr) return SQLITE_OK;
  *root = schema->root;
  *flags = schema->flags;
  OwnedRows read;
  int rc = readSchemaTree(trees, schema->root, schema->flags, &read.rows);
  if (rc != SQLITE_OK) return rc;
  *rowCount = read.rows.size();
  *rows = read.rows.release();
  return SQLITE_OK;
}

void freeSchemaCatalogRow(SchemaCatalogRow* row) {
  sqlite3_free(row->type);
  sqlite3_free(row->name);
  sqlite3_free(row->tblName);
  sqlite3_free(row->sql);
}

void freeSchemaCatalogRows(SchemaCatalogRow* rows, int32_t count) {
  if (rows == nullptr) return;
  for (int32_t i = 0; i < count; i++) freeSchemaCatalogRow(&rows[i]);
  sqlite3_free(rows);
}

// Builds a record in SQLite's format: header size, five serial types, then the contents. For a
// table t with rootpage 2 and no SQL, the types are 23, 15, 15, 1 and 0. That makes a header of 6
// bytes including its own size and 8 bytes of content, 14 in all. Null is returned both when
// memory runs out and when the record would pass INT32_MAX bytes.
uint8_t* buildSchemaCatalogRecord(const char* type, const char* name, const char* tblName, uint32_t rootpage,
                                  const char* sql, int32_t* length) {
  *length = 0;
  uint32_t rootType = 0;
  uint32_t rootLength = 0;
  record::intSerialType(rootpage, &rootType, &rootLength);
  const RecordColumn columns[kSchemaColumns] = {textColumn(type), textColumn(name), textColumn(tblName),
                                                {rootType, rootLength, nullptr}, textColumn(sql)};
  uint64_t typeBytes = 0;
  uint64_t contentBytes = 0;
  for (const RecordColumn& column : columns) {
    typeBytes += static_cast<uint64_t>(record::varintLength(column.serialType));
    contentBytes += column.length;
  }
  const uint64_t header = record::headerSize(typeBytes);
  const uint64_t total = header + contentBytes;
  if (total > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(total));
  if (out == nullptr) return nullptr;
  uint8_t* p = out + record::putVarint(out, header);
  for (const RecordColumn& column : columns) p += record::putVarint(p, column.serialType);
  // Contents follow in the order of the types. A NULL column has length 0 and writes nothing.
  for (const RecordColumn& column : columns) {
    if (column.text != nullptr) {
      std::memcpy(p, column.text, column.length);
    } else if (record::serialTypeIsInteger(column.serialType)) {
      record::putInteger(p, rootpage, static_cast<uint32_t>(column.length));
    }
    p += column.length;
  }
  *length = static_cast<int32_t>(total);
  return out;
}

SchemaTableBuilder::SchemaTableBuilder() { prollyMutMapInit(&map_, 1, 0); }

SchemaTableBuilder::~SchemaTableBuilder() { prollyMutMapFree(&map_); }

int SchemaTableBuilder::add(const char* type, const char* name, const char* tblName, uint32_t rootpage,
                            const char* sql) {
  int32_t length = 0;
  uint8_t* record = buildSchemaCatalogRecord(type, name, tblName, rootpage, sql, &length);
  if (record == nullptr) return SQLITE_NOMEM;
  // Rows get consecutive keys in the order they are added, so the rowids they were read with are
  // not kept.
  int rc = prollyMutMapInsert(&map_, nullptr, 0, nextKey_++, record, length);
  sqlite3_free(record);
  return rc;
}

// The mutator's root stays empty, so the tree consists of the added rows alone. The caller's root
// is set only on success.
int SchemaTableBuilder::finish(const CatalogTrees& trees, uint8_t keyFlags, ProllyHash* root) {
  ProllyMutator mutator{};
  mutator.store = trees.store;
  mutator.cache = trees.cache;
  mutator.edits = &map_;
  mutator.keyFlags = keyFlags;
  int rc = prollyMutateFlush(&mutator);
  if (rc == SQLITE_OK) *root = mutator.newRoot;
  return rc;
}

int buildNamedStageSchemaRoot(const CatalogTrees& trees, const ProllyHash& sourceRoot, uint8_t sourceFlags,
                              const ProllyHash* baseRoot, uint8_t baseFlags, const char* const* names,
                              int32_t nameCount, const TableEntry* entries, int32_t entryCount,
                              bool takeViewsFromSource, ProllyHash* root) {
  OwnedRows source;
  OwnedRows base;
  int rc = readSchemaTree(trees, sourceRoot, sourceFlags, &source.rows);
  // Without a base root the base side simply has no rows, and the result holds just what is taken
  // from the source.
  if (rc == SQLITE_OK && baseRoot != nullptr) rc = readSchemaTree(trees, *baseRoot, baseFlags, &base.rows);
  if (rc != SQLITE_OK) return rc;
  SchemaTableBuilder builder;
  for (const SchemaCatalogRow& row : source.rows) {
    // Rows without a type cannot be assigned to a side and are left out.
    if (row.type == nullptr || !takenFromSide(row, true, names, nameCount, takeViewsFromSource)) continue;
    rc = builder.add(row.type, row.name, row.tblName, row.rootpage, row.sql);
    if (rc != SQLITE_OK) return rc;
  }
  for (const SchemaCatalogRow& row : base.rows) {
    if (row.type == nullptr || !takenFromSide(row, false, names, nameCount, takeViewsFromSource)) continue;
    // The base's table numbers may differ from those in the staged catalog, so they are looked up
    // again by name. Source rows keep theirs.
    const uint32_t rootpage = stagedBaseRootpage(row, entries, entryCount, source.rows);
    rc = builder.add(row.type, row.name, row.tblName, rootpage, row.sql);
    if (rc != SQLITE_OK) return rc;
  }
  // The new tree takes the source's key flags, also for the rows that came from the base.
  return builder.finish(trees, sourceFlags, root);
}
