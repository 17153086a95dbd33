/*
 * Walks the tree diff of one table pair and turns each change into one SQL statement, or none when
 * no column differs. patchAppendData opens the diff, restores records whose stored value is empty,
 * parses both sides and hands them to statementOf, which picks an INSERT, DELETE or UPDATE by the
 * kind of change. An insert is written with the to side's columns, while a WHERE clause is built
 * from the from side and the old row, because it has to find the row as it was. Tables without key
 * columns are addressed through a rowid alias.
 */
#include "history/patch_rows.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "history/patch_values.h"
#include "prolly/tree_diff.h"
#include "vc/clustered_key.h"
#include "vc/system_table.h"

namespace {

// SQLite accepts these three names for the rowid unless a column uses the name itself; the order
// here is the order of preference.
constexpr const char* kAliases[] = {"rowid", "_rowid_", "oid"};

// The name that addresses the rowid of a side without key columns: the first alias no column
// takes, or null when the columns take all three.
const char* rowidAlias(const PatchSideSchema& side) {
  for (const char* alias : kAliases) {
    if (side.find(alias) < 0) return alias;
  }
  return nullptr;
}

// One change with both sides' rows read.
struct PatchChange {
  // Borrowed from the diff iterator; nothing here frees it.
  const ProllyDiffChange* change;
  PatchRecord oldRow;
  PatchRecord newRow;
};

// The side and the row must belong together. `alias` is read only when the side has no key
// columns, and statementOf has already refused a null alias in that case.
void appendWhere(sqlite3_str* text, const PatchSideSchema& side, const PatchRecord& row, const char* alias) {
  sqlite3_str_appendall(text, " WHERE ");
  if (!side.hasKeyColumns()) {
    sqlite3_str_appendf(text, "\"%w\"=%lld", alias, static_cast<long long>(row.integerKey));
    return;
  }
  bool first = true;
  for (int32_t column = 0; column < side.count(); ++column) {
    // Only key columns identify the row: with columns a, b, c and the key (a, c) the clause is
    // WHERE "a"=1 AND "c"='x'.
    if (side.keyPosition(column) <= 0) continue;
    sqlite3_str_appendf(text, "%s\"%w\"", first ? "" : " AND ", side.name(column));
    first = false;
    const RecordValue value = patchGetValue(side.columns(), row, column);
    // In SQL a comparison with = NULL is never true, so a null key part needs IS NULL or the
    // statement would match no row.
    if (value.type == kRecordNull) {
      sqlite3_str_appendall(text, " IS NULL");
    } else {
      sqlite3_str_appendchar(text, 1, '=');
      patchAppendValue(text, value);
    }
  }
}

// Without key columns the rowid is written explicitly, so that the new row gets the key it has in
// the to tree: a row 7 of t(a, b) gives INSERT INTO "t"("rowid","a","b") VALUES (7,1,'x').
void appendInsert(sqlite3_str* text, const char* table, const PatchSideSchema& to, const PatchRecord& row,
                  const char* alias) {
  const bool byRowid = !to.hasKeyColumns();
  sqlite3_str_appendf(text, "INSERT INTO \"%w\"(", table);
  if (byRowid) sqlite3_str_appendf(text, "\"%w\"%s", alias, to.count() > 0 ? "," : "");
  for (int32_t column = 0; column < to.count(); ++column) {
    sqlite3_str_appendf(text, "%s\"%w\"", column > 0 ? "," : "", to.name(column));
  }
  sqlite3_str_appendall(text, ") VALUES (");
  // Has to mirror the name list above, with the rowid first and a comma only if columns follow.
  if (byRowid) sqlite3_str_appendf(text, "%lld%s", static_cast<long long>(row.integerKey), to.count() > 0 ? "," : "");
  for (int32_t column = 0; column < to.count(); ++column) {
    if (column > 0) sqlite3_str_appendchar(text, 1, ',');
    patchAppendValue(text, patchGetValue(to.columns(), row, column));
  }
  sqlite3_str_appendchar(text, 1, ')');
}

// False when no column changed.
bool appendUpdate(sqlite3_str* text, const char* table, const PatchSideSchema& from, const PatchSideSchema& to,
                  const PatchChange& change, const char* alias) {
  sqlite3_str_appendf(text, "UPDATE \"%w\" SET ", table);
  bool assigned = false;
  // Key columns too: a key can hold another value that compares equal to the old one (1 and 1.0,
  // 'a' and 'A' under NOCASE), and only the assignment carries it over.
  for (int32_t column = 0; column < to.count(); ++column) {
    const RecordValue now = patchGetValue(to.columns(), change.newRow, column);
    // Columns are matched by name, not by place. A column whose name the from side lacks has no
    // old value to compare with, so it is assigned unconditionally.
    const int32_t before = from.find(to.name(column));
    if (before >= 0 && patchValuesEqual(now, patchGetValue(from.columns(), change.oldRow, before))) continue;
    sqlite3_str_appendf(text, "%s\"%w\"=", assigned ? "," : "", to.name(column));
    patchAppendValue(text, now);
    assigned = true;
  }
  // With nothing assigned the text stops after SET and is no valid statement; the false result
  // tells statementOf to throw it away.
  if (assigned) appendWhere(text, from, change.oldRow, alias);
  return assigned;
}

// The statement of one change, or null when it needs none; *rc SQLITE_ERROR when the side lacks a
// rowid alias, SQLITE_NOMEM when the text could not be built.
char* statementOf(sqlite3_vtab* vtab, sqlite3* db, const PatchTablePair& pair, const PatchSideSchema& from,
                  const PatchSideSchema& to, const PatchChange& change, int* rc) {
  const uint8_t kind = change.change->kind;
  // An added row exists only in the to tree; a deleted or changed one is looked up by its old key,
  // so the from side decides how it is addressed.
  const PatchSideSchema& side = kind == prolly::kDiffAdded ? to : from;
  const char* alias = rowidAlias(side);
  if (alias == nullptr && !side.hasKeyColumns()) {
    *rc = vaskmereVtabSetError(vtab, "vask_patch: table '%s' shadows every rowid alias", pair.toName) == SQLITE_OK
              ? SQLITE_ERROR
              : SQLITE_NOMEM;
    return nullptr;
  }
  sqlite3_str* text = sqlite3_str_new(db);
  bool needed = true;
  if (kind == prolly::kDiffAdded) {
    appendInsert(text, pair.toName, to, change.newRow, alias);
  } else if (kind == prolly::kDiffDeleted) {
    sqlite3_str_appendf(text, "DELETE FROM \"%w\"", pair.toName);
    appendWhere(text, from, change.oldRow, alias);
  } else {
    needed = appendUpdate(text, pair.toName, from, to, change, alias);
  }
  // The error code must be read before sqlite3_str_finish, which destroys the string object.
  const int status = sqlite3_str_errcode(text);
  char* statement = sqlite3_str_finish(text);
  if (status != SQLITE_OK || (needed && statement == nullptr)) {
    sqlite3_free(statement);
    *rc = SQLITE_NOMEM;
    return nullptr;
  }
  // A change without a differing column is no error: *rc stays as it was and the null result means
  // skip.
  if (!needed) {
    sqlite3_free(statement);
    return nullptr;
  }
  return statement;
}

// A row kept wholly in its key stores an empty value: its record comes back from the key, on the
// side's private database where the table's key shape is known.
int rebuild(const PatchSideSchema& side, const char* name, const ProllyDiffChange& change, uint8_t** record,
            int32_t* length) {
  // A known key shape (keyCount above 0) lets the record be decoded straight from the column info;
  // otherwise the table is looked up by name in the private database.
  if (side.columns().keyCount > 0) {
    return vaskmereRecordFromClusteredKeyCols(side.db(), &side.columns(), change.pKey, change.nKey, record, length);
  }
  return vaskmereRecordFromClusteredKey(side.db(), name, change.pKey, change.nKey, record, length);
}

// Parse space for both sides of a change, allocated once on the heap and used again for the next
// change, so a statement must be finished before the next row is parsed.
struct ParsedPair {
  VaskmereParsedRecord old;
  VaskmereParsedRecord now;
};

}  // namespace

int patchAppendData(sqlite3_vtab* vtab, PatchStatements* out, sqlite3* db, const PatchTablePair& pair,
                    const PatchSideSchema& from, const PatchSideSchema& to, bool withFrom) {
  ProllyBtree* btree = mainProllyBtree(db);
  if (btree == nullptr || btree->pStore == nullptr) return SQLITE_OK;
  // The all-zero hash stands in for the root of a side without a table, so that all rows of the
  // other side show up as added or deleted.
  const ProllyHash empty{};
  const TableEntry* fromEntry = withFrom ? pair.fromEntry : nullptr;
  const TableEntry* toEntry = pair.toEntry;
  auto* parsed = static_cast<ParsedPair*>(sqlite3_malloc64(sizeof(ParsedPair)));
  if (parsed == nullptr) return SQLITE_NOMEM;
  ProllyDiffIter iter;
  int rc =
      prollyDiffIterOpen(&iter, &btree->pStore->chunkStore, &btree->pStore->cache,
                         fromEntry != nullptr ? &fromEntry->root : &empty, toEntry != nullptr ? &toEntry->root : &empty,
                         fromEntry != nullptr ? fromEntry->flags : (toEntry != nullptr ? toEntry->flags : 0),
                         toEntry != nullptr ? toEntry->flags : fromEntry->flags);
  ProllyDiffChange* change = nullptr;
  // SQLITE_ROW is reset to SQLITE_OK so that the body's own errors end the loop; SQLITE_DONE from
  // the step ends it normally.
  while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    uint8_t* rebuiltOld = nullptr;
    uint8_t* rebuiltNew = nullptr;
    int32_t oldLength = change->nOld;
    int32_t newLength = change->nNew;
    // A length of 0 also occurs for an added row, which has no old record to rebuild, hence the
    // test of the kind. The new side below excludes deleted rows for the same reason.
    if (withFrom && from.present() && change->nOld == 0 && change->kind != prolly::kDiffAdded) {
      rc = rebuild(from, pair.fromName, *change, &rebuiltOld, &oldLength);
    }
    if (rc == SQLITE_OK && to.present() && change->nNew == 0 && change->kind != prolly::kDiffDeleted) {
      rc = rebuild(to, pair.toName, *change, &rebuiltNew, &newLength);
    }
    if (rc == SQLITE_OK) {
      PatchChange row{change, {}, {}};
      patchRecordParse(&row.oldRow, rebuiltOld != nullptr ? rebuiltOld : change->pOld, oldLength, change->intKey,
                       &parsed->old);
      patchRecordParse(&row.newRow, rebuiltNew != nullptr ? rebuiltNew : change->pNew, newLength, change->intKey,
                       &parsed->now);
      // A null statement with rc still SQLITE_OK means that the change needs no text; on failure
      // statementOf has set rc, which ends the loop.
      char* statement = statementOf(vtab, db, pair, from, to, row, &rc);
      if (statement != nullptr) rc = out->append(pair.toName, kPatchData, statement);
      sqlite3_free(statement);
    }
    // Freed only now because the rows behind the statement were parsed out of these buffers. Both
    // are null when the stored record was used.
    sqlite3_free(rebuiltOld);
    sqlite3_free(rebuiltNew);
  }
  prollyDiffIterClose(&iter);
  sqlite3_free(parsed);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}
