/*
 * Answers queries with a list of the tables whose definitions a running merge could not reconcile.
 * Each scan starts in scFilter, which has loadRows rebuild the whole row vector; scNext, scEof and
 * scColumn then only step through that vector. loadRows finds the ancestor of the head and the
 * merged commit, reads the schema rows of all three commits, and turns them into text with
 * schemaConflictSql and schemaConflictDescription. Both formatters return sqlite3 strings, which
 * takeText moves into std::string and frees.
 */
#include "merge/schema_conflicts_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "merge/conflicts_store.h"
#include "merge/schema_column_merge.h"
#include "vc/catalog_lists.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE x(table_name TEXT PRIMARY KEY, base_schema TEXT, our_schema TEXT, their_schema TEXT, "
    "description TEXT)";
// Sizes Row::texts and bounds scColumn, so it has to equal the number of columns declared in
// kSchema, in the same order.
constexpr int kColumns = 5;

// The first entry named exactly so, counted only when it is a table.
const VaskmereSchemaEntry* tableEntry(const VaskmereSchemaEntry* entries, int32_t count, const char* table) {
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, table) == 0) {
      return entries[i].type != nullptr && std::strcmp(entries[i].type, "table") == 0 ? &entries[i] : nullptr;
    }
  }
  return nullptr;
}

const VaskmereSchemaEntry* named(const VaskmereSchemaEntry* entries, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) return &entries[i];
  }
  return nullptr;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Two absent entries count as the same, and an absent one differs from a present one. Type and
// owning table compare without ASCII case, but the SQL text must match byte for byte, so a change
// of spacing alone makes two entries differ.
bool entriesSame(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (sqlite3_stricmp(orEmpty(a->type), orEmpty(b->type)) != 0) return false;
  if (sqlite3_stricmp(orEmpty(a->tblName), orEmpty(b->tblName)) != 0) return false;
  if (a->sql == nullptr || b->sql == nullptr) return a->sql == b->sql;
  return std::strcmp(a->sql, b->sql) == 0;
}

struct Side {
  const VaskmereSchemaEntry* entries;
  int32_t count;
};

// The first index of the table that all three sides define differently, described.
char* indexDescription(const Side (&sides)[3], const char* table) {
  // The sides are searched in the order base, ours, theirs, so an index that existed before the
  // branches split is reported ahead of one that both branches added.
  for (const Side& side : sides) {
    for (int32_t i = 0; i < side.count; i++) {
      const VaskmereSchemaEntry& entry = side.entries[i];
      if (entry.type == nullptr || std::strcmp(entry.type, "index") != 0 || entry.name == nullptr ||
          sqlite3_stricmp(orEmpty(entry.tblName), table) != 0) {
        continue;
      }
      const VaskmereSchemaEntry* b = named(sides[0].entries, sides[0].count, entry.name);
      const VaskmereSchemaEntry* o = named(sides[1].entries, sides[1].count, entry.name);
      const VaskmereSchemaEntry* t = named(sides[2].entries, sides[2].count, entry.name);
      // Any equal pair means there is nothing to report: one branch left the index alone, or both
      // did the same thing to it. For example, an index added only by theirs has b and o both
      // null, which entriesSame treats as equal.
      if (entriesSame(b, o) || entriesSame(b, t) || entriesSame(o, t)) continue;
      // At most one of the three is null from here on, because two nulls would have been an equal
      // pair. A null b therefore means that both branches have the index, and the last return
      // below is reached with exactly one of o and t null.
      if (b == nullptr) return sqlite3_mprintf("both branches added index '%s' with different definitions", entry.name);
      if (o != nullptr && t != nullptr) return sqlite3_mprintf("both branches modified index '%s' differently", entry.name);
      return sqlite3_mprintf("index '%s' modified on one branch and deleted on the other", entry.name);
    }
  }
  return sqlite3_mprintf("incompatible schema changes for table '%s'", table);
}

struct Row {
  std::string texts[kColumns];
};

// SQLite holds a pointer to `base` and hands it back to every cursor method, so `base` must remain
// the first member for the cast in cursorOf to work.
struct SchemaConflictsCursor {
  sqlite3_vtab_cursor base{};
  std::vector<Row> rows;
  size_t index = 0;
};

SchemaConflictsCursor* cursorOf(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<SchemaConflictsCursor*>(cursor); }

int scConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

// No constraint is claimed, so SQLite applies every WHERE term itself and each scan produces the
// full list. Cost and row count are fixed estimates.
int scBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  info->estimatedRows = 4;
  return SQLITE_OK;
}

// The schema rows of a commit's catalog.
int commitSchema(sqlite3* db, const ProllyHash& commit, SchemaRows* rows) {
  ProllyHash catalog{};
  int rc = vaskmereCommitCatalogHash(db, &commit, &catalog);
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &catalog, &rows->entries, &rows->count);
  return rc;
}

// Takes ownership of the text. The formatters signal failure with null, which becomes SQLITE_NOMEM
// here and leaves *out untouched.
int takeText(char* text, std::string* out) {
  if (text == nullptr) return SQLITE_NOMEM;
  *out = text;
  sqlite3_free(text);
  return SQLITE_OK;
}

// Outside a merge this succeeds with no rows, so querying the table at any time gives an empty
// result and not an error.
int loadRows(sqlite3* db, std::vector<Row>* rows) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr || !p->session.work.mergeActive ||
      prollyHashIsEmpty(&p->session.work.mergeCommit)) {
    return SQLITE_OK;
  }
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  int rc = loadAllConflicts(db, store, &tables, &count);
  bool any = false;
  // An entry with a row count of 0 is what marks a schema conflict here; entries with conflicting
  // rows are skipped below. When no entry is marked, the ancestor search and the three schema
  // loads are skipped too.
  for (int32_t i = 0; i < count; i++) any = any || tables[i].rowCount == 0;
  const ProllyHash head = p->session.head;
  const ProllyHash merged = p->session.work.mergeCommit;
  ProllyHash ancestor{};
  SchemaRows base;
  SchemaRows ours;
  SchemaRows theirs;
  if (rc == SQLITE_OK && any) rc = vaskmereFindAncestor(db, &head, &merged, &ancestor);
  if (rc == SQLITE_OK && any) rc = commitSchema(db, ancestor, &base);
  // Our side is read from the head commit, so uncommitted schema changes do not show up in
  // our_schema.
  if (rc == SQLITE_OK && any) rc = commitSchema(db, head, &ours);
  if (rc == SQLITE_OK && any) rc = commitSchema(db, merged, &theirs);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; i++) {
    if (tables[i].rowCount != 0) continue;
    const char* table = tables[i].name;
    Row row;
    row.texts[0] = table;
    rc = takeText(schemaConflictSql(base.entries, base.count, table), &row.texts[1]);
    if (rc == SQLITE_OK) rc = takeText(schemaConflictSql(ours.entries, ours.count, table), &row.texts[2]);
    if (rc == SQLITE_OK) rc = takeText(schemaConflictSql(theirs.entries, theirs.count, table), &row.texts[3]);
    if (rc == SQLITE_OK) {
      // The three texts must be filled in first, because the description compares them to tell a
      // schema change from a data change.
      rc = takeText(schemaConflictDescription(base.entries, base.count, ours.entries, ours.count, theirs.entries,
                                              theirs.count, table, row.texts[1].c_str(), row.texts[2].c_str(),
                                              row.texts[3].c_str()),
                    &row.texts[4]);
    }
    if (rc == SQLITE_OK) rows->push_back(std::move(row));
  }
  freeConflictTables(tables, count);
  // A failure part way through drops the rows already built, so a scan gives either the full list
  // or an error.
  if (rc != SQLITE_OK) rows->clear();
  return rc;
}

// SQLite may call this repeatedly on one open cursor, for instance on the inner side of a join.
// loadRows only appends, so the old rows and the position have to be reset first.
int scFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  SchemaConflictsCursor* c = cursorOf(cursor);
  c->rows.clear();
  c->index = 0;
  return loadRows(reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db, &c->rows);
}

int scNext(sqlite3_vtab_cursor* cursor) {
  cursorOf(cursor)->index++;
  return SQLITE_OK;
}

int scEof(sqlite3_vtab_cursor* cursor) { return cursorOf(cursor)->index >= cursorOf(cursor)->rows.size() ? 1 : 0; }

int scColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const SchemaConflictsCursor* c = cursorOf(cursor);
  if (column >= 0 && column < kColumns) {
    const std::string& text = c->rows[c->index].texts[column];
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the next scFilter
    // or the closing of the cursor destroys this string.
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

// The rowid is the 1-based position in the current scan, so it does not identify a table from one
// scan to the next.
int scRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(cursorOf(cursor)->index) + 1;
  return SQLITE_OK;
}

const sqlite3_module kSchemaConflictsModule =
    vaskmereEponymousModule(scConnect, scBestIndex, vaskmereCursorOpen<SchemaConflictsCursor>,
                            vaskmereCursorClose<SchemaConflictsCursor>, scFilter, scNext, scEof, scColumn, scRowid);

}  // namespace

const sqlite3_module* vaskmereSchemaConflictsModule() { return &kSchemaConflictsModule; }

char* schemaConflictSql(const VaskmereSchemaEntry* entries, int32_t count, const char* table) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  bool written = false;
  const VaskmereSchemaEntry* own = tableEntry(entries, count, table);
  if (own != nullptr && own->sql != nullptr) {
    sqlite3_str_appendall(text, own->sql);
    written = true;
  }
  if (own != nullptr) {
    // Indexes are gathered only when the table itself exists on this side. Entries without SQL are
    // skipped, which leaves out the automatic indexes SQLite creates for UNIQUE and PRIMARY KEY.
    for (int32_t i = 0; i < count; i++) {
      const VaskmereSchemaEntry& entry = entries[i];
      if (entry.type == nullptr || std::strcmp(entry.type, "index") != 0 || entry.name == nullptr ||
          entry.sql == nullptr || sqlite3_stricmp(orEmpty(entry.tblName), table) != 0) {
        continue;
      }
      // The separator depends on whether anything has been written, so a table entry without SQL
      // does not leave a leading ";\n" before its first index.
      if (written) sqlite3_str_appendall(text, ";\n");
      sqlite3_str_appendall(text, entry.sql);
      written = true;
    }
  }
  if (!written) {
    // A view that replaced the table ends up here, and its own text is shown in place of
    // "<deleted>".
    const VaskmereSchemaEntry* any = named(entries, count, table);
    sqlite3_str_appendall(text, any != nullptr && any->sql != nullptr ? any->sql : "<deleted>");
  }
  return sqlite3_str_finish(text);
}

char* schemaConflictDescription(const VaskmereSchemaEntry* base, int32_t baseCount, const VaskmereSchemaEntry* ours,
                                int32_t oursCount, const VaskmereSchemaEntry* theirs, int32_t theirsCount,
                                const char* table, const char* baseText, const char* oursText,
                                const char* theirsText) {
  // The order base, ours, theirs is fixed, because indexDescription reads the sides by position.
  const Side sides[3] = {{base, baseCount}, {ours, oursCount}, {theirs, theirsCount}};
  const VaskmereSchemaEntry* b = tableEntry(base, baseCount, table);
  const VaskmereSchemaEntry* o = tableEntry(ours, oursCount, table);
  const VaskmereSchemaEntry* t = tableEntry(theirs, theirsCount, table);
  // Takes the text of the side that may still have the table. If that text equals the base text,
  // the schema was left alone and the clash is with changed data. The texts include indexes, so a
  // newly added index also counts as a schema modification.
  auto deletion = [&](const char* changedText) {
    return sqlite3_mprintf("cannot merge a table deletion with %s",
                           std::strcmp(changedText, baseText) != 0 ? "schema modification" : "data modification");
  };
  if (b == nullptr && o != nullptr && t != nullptr) {
    return sqlite3_mprintf("table '%s' added on both branches with different definitions", table);
  }
  if (b != nullptr && o != nullptr && t != nullptr) {
    char* message = nullptr;
    if (vaskmereTableSchemaConflictDetail(b->sql, o->sql, t->sql, &message) != SQLITE_OK) return nullptr;
    // No message means that the table definitions themselves gave no reason, so the cause is
    // looked for among the indexes.
    return message != nullptr ? message : indexDescription(sides, table);
  }
  if (b != nullptr && o == nullptr) return deletion(theirsText);
  if (b != nullptr && t == nullptr) return deletion(oursText);
  return indexDescription(sides, table);
}
