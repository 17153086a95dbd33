/*
 * Compares the schema rows of two revisions and serves the differences as rows of an eponymous
 * virtual table. Planning packs the arguments that were given into a bit mask; filtering decodes
 * it, splits a range when the second ref is absent, resolves both refs and loads a catalog and
 * schema rows for each side. Renames are recognised by table number and tree root, before
 * additions and drops are judged. The whole result is copied into the cursor while filtering, so
 * stepping only moves an index and the loaded sides can be freed first.
 */
#include "history/schema_diff_table.h"

#include <cstddef>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "vc/catalog_lists.h"
#include "vc/schema_entries.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Columns 0 to 3 follow the order of SchemaDiffRow::texts, so sdColumn can use the column number
// as the index. SQLite fills the hidden columns from the arguments of the table-valued call, in
// this order.
constexpr const char* kSchema =
    "CREATE TABLE x(  from_table_name TEXT,  to_table_name TEXT,  from_create_statement TEXT,  to_create_statement "
    "TEXT,  from_ref TEXT HIDDEN,  to_ref TEXT HIDDEN,  table_name TEXT HIDDEN)";
// Must stay the position of from_ref in kSchema: sdBestIndex subtracts it to turn columns 4, 5 and
// 6 into arguments 0, 1 and 2.
constexpr int kFromRefColumn = 4;
constexpr int kArgumentCount = 3;
constexpr const char* kAutoIndexPrefix = "sqlite_autoindex_";
// A row array above this is refused.
constexpr int32_t kMaxRows = 0x3ffffff;

// Four owned texts: the names and CREATE statements on the from and to sides ("" for none).
struct SchemaDiffRow {
  char* texts[4];
};

// `base` comes first because SQLite holds the cursor as a sqlite3_vtab_cursor pointer and the
// callbacks cast it back.
struct SchemaDiffCursor {
  sqlite3_vtab_cursor base{};
  SqliteArray<SchemaDiffRow> rows;
  int32_t index = 0;

  // Frees the texts by hand, since a row has no destructor. Runs at the start of a filter, after a
  // failed one, and as the hook given to the module's close.
  void reset() {
    for (SchemaDiffRow& row : rows) {
      for (char* text : row.texts) sqlite3_free(text);
    }
    rows.truncate(0);
    index = 0;
  }
};

// Turns a message into the code to return: SQLITE_ERROR once the text is stored, SQLITE_NOMEM when
// storing it failed. `b` matters only to formats with two placeholders.
int fail(sqlite3_vtab* vtab, const char* format, const char* a, const char* b = nullptr) {
  return vaskmereVtabSetError(vtab, format, a, b) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
}

// Copies the four texts, so the caller's sides may be freed afterwards. A null text becomes "",
// and the array owns the copies only once push has succeeded.
int appendRow(SchemaDiffCursor* c, const char* fromName, const char* toName, const char* fromSql, const char* toSql) {
  if (c->rows.size() >= kMaxRows) return SQLITE_NOMEM;
  // Zeroed, so a failure at the third copy frees two texts and two nulls, which sqlite3_free
  // ignores.
  SchemaDiffRow row{};
  const char* texts[4] = {fromName, toName, fromSql, toSql};
  for (int i = 0; i < 4; ++i) {
    row.texts[i] = copyOwnedString(texts[i] != nullptr ? texts[i] : "");
    if (row.texts[i] == nullptr) {
      for (char* text : row.texts) sqlite3_free(text);
      return SQLITE_NOMEM;
    }
  }
  const int rc = c->rows.push(row);
  if (rc != SQLITE_OK) {
    for (char* text : row.texts) sqlite3_free(text);
  }
  return rc;
}

// SQLite makes these indexes itself for UNIQUE and PRIMARY KEY constraints and stores no CREATE
// statement for them, so there is nothing to show or compare.
bool ignored(const VaskmereSchemaEntry& row) {
  return row.type != nullptr && std::strcmp(row.type, "index") == 0 &&
         std::strncmp(row.name, kAutoIndexPrefix, std::strlen(kAutoIndexPrefix)) == 0;
}

// One revision's catalog and schema rows.
struct SchemaSide {
  CatalogList catalog;
  SchemaRows schema;
  CatalogNames tables;
  VaskmereNameIndex rows{};

  // Runs before the members are destroyed, so the index goes while the schema rows it was built
  // over still exist.
  ~SchemaSide() { addNameIndexFree(&rows); }

  // The order matters: each name index is built over an array loaded before it. The first failure
  // skips the rest and is returned.
  int load(sqlite3* db, const ProllyHash& hash) {
    int rc = vaskmereLoadCatalog(db, &hash, &catalog.entries, &catalog.count, nullptr);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &hash, &schema.entries, &schema.count);
    if (rc == SQLITE_OK) rc = tables.build(catalog.entries, catalog.count);
    if (rc == SQLITE_OK) {
      rc = vaskmereNameIndexInit(&rows, schema.entries, schema.count, sizeof(VaskmereSchemaEntry),
                                 offsetof(VaskmereSchemaEntry, name));
    }
    return rc;
  }
  // The first schema row of the name, automatic indexes left out.
  const VaskmereSchemaEntry* row(const char* name) const {
    const auto* found = static_cast<const VaskmereSchemaEntry*>(addNameIndexFind(&rows, name));
    return found != nullptr && !ignored(*found) ? found : nullptr;
  }
  // Entries numbered 0 or 1 count as absent; 1 is the schema table itself.
  const TableEntry* table(const char* name) const {
    const TableEntry* entry = tables.find(name);
    return entry != nullptr && entry->tableNumber > 1 ? entry : nullptr;
  }
  // The first named entry with the number.
  const TableEntry* numbered(uint32_t number) const {
    for (int32_t i = 0; i < catalog.count; ++i) {
      if (catalog.entries[i].tableNumber == number && catalog.entries[i].name != nullptr) return &catalog.entries[i];
    }
    return nullptr;
  }
};

// The from side's name of the table the to side calls `to`, when it was renamed: the from entry of
// the same number has another name, the same contents, and the to side has no table of that name.
const char* renamedFrom(const SchemaSide& from, const SchemaSide& to, const char* toName) {
  const TableEntry* entry = to.table(toName);
  if (entry == nullptr || entry->tableNumber == 0) return nullptr;
  const TableEntry* old = from.numbered(entry->tableNumber);
  // Equal roots tie the two names together, so diffAll lists a table that was both renamed and
  // edited as an addition and a drop. With number 7 named a before and b after, the same root and
  // no a on the to side, the result is a.
  if (old == nullptr || std::strcmp(old->name, toName) == 0 || !(old->root == entry->root) ||
      to.table(old->name) != nullptr) {
    return nullptr;
  }
  return old->name;
}

// Makes three passes, renames first. A rename marks both of its rows, so the second pass does not
// report the new name as added, nor the third the old name as dropped.
int diffAll(SchemaDiffCursor* c, const SchemaSide& from, const SchemaSide& to) {
  const int32_t total = from.schema.count + to.schema.count;
  // One block holds a flag per from row, then a flag per to row. The extra byte keeps the size
  // above zero: sqlite3_malloc64(0) returns null, and two empty schemas would look like a lack of
  // memory.
  auto* matched = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<size_t>(total) + 1));
  if (matched == nullptr) return SQLITE_NOMEM;
  std::memset(matched, 0, static_cast<size_t>(total) + 1);
  uint8_t* fromMatched = matched;
  uint8_t* toMatched = matched + from.schema.count;
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < to.schema.count; ++i) {
    const VaskmereSchemaEntry& row = to.schema.entries[i];
    // A name that the from side also has is no rename; the next pass compares it under that name.
    if (ignored(row) || from.row(row.name) != nullptr) continue;
    const char* oldName = renamedFrom(from, to, row.name);
    const VaskmereSchemaEntry* old = oldName != nullptr ? from.row(oldName) : nullptr;
    if (old == nullptr) continue;
    rc = appendRow(c, old->name, row.name, old->sql, row.sql);
    // `old` points into the from side's entries, so the difference is its row number.
    fromMatched[old - from.schema.entries] = 1;
    toMatched[i] = 1;
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < to.schema.count; ++i) {
    const VaskmereSchemaEntry& row = to.schema.entries[i];
    if (ignored(row) || toMatched[i]) continue;
    const VaskmereSchemaEntry* old = from.row(row.name);
    if (old == nullptr) {
      rc = appendRow(c, "", row.name, "", row.sql);
    } else if (old->sql != nullptr && row.sql != nullptr && std::strcmp(old->sql, row.sql) != 0) {
      rc = appendRow(c, row.name, row.name, old->sql, row.sql);
    }
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < from.schema.count; ++i) {
    const VaskmereSchemaEntry& row = from.schema.entries[i];
    if (ignored(row) || fromMatched[i] || to.row(row.name) != nullptr) continue;
    rc = appendRow(c, row.name, "", row.sql, "");
  }
  sqlite3_free(matched);
  return rc;
}

// One object, by either of its names when its table was renamed.
int diffOne(SchemaDiffCursor* c, const SchemaSide& from, const SchemaSide& to, const char* name) {
  const VaskmereSchemaEntry* before = from.row(name);
  const VaskmereSchemaEntry* after = to.row(name);
  const char* oldName = renamedFrom(from, to, name);
  if (oldName != nullptr && after != nullptr && before == nullptr && from.row(oldName) != nullptr) {
    const VaskmereSchemaEntry* old = from.row(oldName);
    return appendRow(c, old->name, name, old->sql, after->sql);
  }
  // `name` may also be the old name: go by number to the to side's name, then check that
  // renamedFrom leads back. For a renamed to b, asking for a finds b and gives the same row as
  // asking for b. This must precede the drop test, which would report a as dropped.
  const TableEntry* entry = from.table(name);
  const TableEntry* renamed = entry != nullptr ? to.numbered(entry->tableNumber) : nullptr;
  const char* newName = renamed != nullptr ? renamed->name : nullptr;
  const char* renamedName = newName != nullptr ? renamedFrom(from, to, newName) : nullptr;
  if (before != nullptr && renamedName != nullptr && std::strcmp(renamedName, name) == 0 &&
      to.row(newName) != nullptr && from.row(newName) == nullptr) {
    return appendRow(c, name, newName, before->sql, to.row(newName)->sql);
  }
  if (before != nullptr && after == nullptr) return appendRow(c, name, "", before->sql, "");
  if (before == nullptr && after != nullptr) return appendRow(c, "", name, "", after->sql);
  // By now both sides are present or both absent, so testing `before` covers `after` too. A name
  // unknown to both sides gives no row and no error.
  if (before != nullptr && before->sql != nullptr && after->sql != nullptr && std::strcmp(before->sql, after->sql) != 0) {
    return appendRow(c, name, name, before->sql, after->sql);
  }
  return SQLITE_OK;
}

// argv holds only the arguments whose bits are set, in bit order. With plan 5 (from_ref and
// table_name), bit 4 has one lower bit set, so its value is argv[1]. An absent argument and an SQL
// NULL both give null.
const char* textOf(int plan, int bit, int argc, sqlite3_value** argv) {
  int index = 0;
  for (int b = 1; b < bit; b <<= 1) {
    if ((plan & b) != 0) ++index;
  }
  if ((plan & bit) == 0 || index >= argc) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_value_text(argv[index]));
}

// Splits a two-dot range into its sides (sqlite3_malloc copies); SQLITE_ERROR with the message
// when it is not one, or a side does not resolve.
int splitRange(sqlite3_vtab* vtab, sqlite3* db, const char* range, char** left, char** right) {
  constexpr const char* kInvalid = "Invalid argument to vask_schema_diff: %s";
  // Looked for first because ".." also matches inside "...". Three dots, an empty side and a
  // second ".." are refused: 'a..b' passes, while 'a..', '..b' and 'a..b..c' do not.
  const char* op = std::strstr(range, "...");
  const bool threeDots = op != nullptr;
  if (op == nullptr) op = std::strstr(range, "..");
  const size_t opLength = threeDots ? 3 : 2;
  if (op == nullptr || threeDots || op == range || op[opLength] == '\0' || std::strstr(op + opLength, "..") != nullptr) {
    return fail(vtab, kInvalid, range);
  }
  *left = sqlite3_mprintf("%.*s", static_cast<int>(op - range), range);
  *right = sqlite3_mprintf("%s", op + opLength);
  // On this and later failures the copies stay in the out parameters; sdFilter frees both in every
  // case.
  if (*left == nullptr || *right == nullptr) return SQLITE_NOMEM;
  ProllyHash catalog{};
  // The hash serves only as a check here; compute resolves both sides again.
  if (vaskmereResolveCatalogHashForRef(db, *left, &catalog) != SQLITE_OK) {
    return fail(vtab, "vask_schema_diff: from_ref '%s' could not be resolved", *left);
  }
  if (vaskmereResolveCatalogHashForRef(db, *right, &catalog) != SQLITE_OK) {
    return fail(vtab, "vask_schema_diff: to_ref '%s' could not be resolved", *right);
  }
  return SQLITE_OK;
}

int compute(SchemaDiffCursor* c, sqlite3_vtab* vtab, sqlite3* db, const char* from, const char* to,
            const char* table) {
  // Reached when from_ref is missing; a lone from_ref has already been split by sdFilter.
  if (from == nullptr || to == nullptr) return fail(vtab, "%s", "vask_schema_diff requires from_ref and to_ref");
  ProllyHash hashes[2]{};
  const char* texts[2] = {from, to};
  const char* labels[2] = {"from_ref", "to_ref"};
  for (int side = 0; side < 2; ++side) {
    if (vaskmereResolveCatalogHashForRef(db, texts[side], &hashes[side]) != SQLITE_OK) {
      return fail(vtab, "vask_schema_diff: %s '%s' could not be resolved", labels[side], texts[side]);
    }
  }
  SchemaSide fromSide;
  SchemaSide toSide;
  int rc = fromSide.load(db, hashes[0]);
  if (rc == SQLITE_OK) rc = toSide.load(db, hashes[1]);
  if (rc != SQLITE_OK) return rc;
  return table != nullptr ? diffOne(c, fromSide, toSide, table) : diffAll(c, fromSide, toSide);
}

int sdConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

// Gives each argument present a bit in idxNum and the next free argv slot: from_ref and table_name
// alone make idxNum 5 with slots 1 and 2. textOf relies on this packing.
int sdBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int used[kArgumentCount] = {-1, -1, -1};
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    const int argument = c.iColumn - kFromRefColumn;
    if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && argument >= 0 && argument < kArgumentCount) used[argument] = i;
  });
  info->idxNum = 0;
  int packed = 0;
  for (int argument = 0; argument < kArgumentCount; ++argument) {
    if (used[argument] < 0) continue;
    info->idxNum |= 1 << argument;
    info->aConstraintUsage[used[argument]].argvIndex = ++packed;
    // SQLite must not test the equality again: sdColumn leaves the hidden columns NULL, so the
    // rows would all be dropped.
    info->aConstraintUsage[used[argument]].omit = 1;
  }
  info->estimatedCost = 1000;
  return SQLITE_OK;
}

int sdFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<SchemaDiffCursor*>(cursor);
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  // SQLite may filter one cursor repeatedly, as in a join, so the rows of the previous run go
  // first.
  c->reset();
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  const char* from = textOf(plan, 1, argc, argv);
  const char* to = textOf(plan, 2, argc, argv);
  const char* table = textOf(plan, 4, argc, argv);
  char* left = nullptr;
  char* right = nullptr;
  int rc = SQLITE_OK;
  if (from != nullptr && to == nullptr) {
    rc = splitRange(cursor->pVtab, db, from, &left, &right);
    // From here the refs point at the copies, which is why these are freed only after compute.
    from = left;
    to = right;
  }
  if (rc == SQLITE_OK) rc = compute(c, cursor->pVtab, db, from, to, table);
  sqlite3_free(left);
  sqlite3_free(right);
  // A failure can come after some rows were appended; none of them are kept.
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int sdNext(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<SchemaDiffCursor*>(cursor)->index;
  return SQLITE_OK;
}

int sdEof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<SchemaDiffCursor*>(cursor);
  return c->index >= c->rows.size() ? 1 : 0;
}

int sdColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<SchemaDiffCursor*>(cursor);
  if (c->index < c->rows.size() && column >= 0 && column < 4) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, as the next reset frees this text.
    sqlite3_result_text(context, c->rows[c->index].texts[column], -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

// The rowid is a position in this result, not a lasting key.
int sdRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<SchemaDiffCursor*>(cursor)->index;
  return SQLITE_OK;
}

const sqlite3_module kSchemaDiffModule = vaskmereEponymousModule(
    sdConnect, sdBestIndex, vaskmereCursorOpen<SchemaDiffCursor>,
    vaskmereCursorClose<SchemaDiffCursor, &SchemaDiffCursor::reset>, sdFilter, sdNext, sdEof, sdColumn, sdRowid);

}  // namespace

int vaskmereSchemaDiffRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_schema_diff", &kSchemaDiffModule); }
