/*
 * Writes the schema statements that turn one table's old definition into its new one. For a table
 * that keeps its name, patchAppendChangedTable first guesses a single ALTER TABLE and tries it in
 * a private database; the guess is used only if the result equals the new CREATE text byte for
 * byte. Otherwise appendRebuild drops and creates the table, carrying the rows through a temporary
 * table if the caller says the keys are compatible. The order of the appended statements matters,
 * since each runs against the schema left by the ones before it.
 */
#include "history/patch_schema_statements.h"

#include <cstring>

#include "history/patch_create_text.h"
#include "vc/private_schema.h"

namespace {

// Entries without SQL text, such as the indexes SQLite makes itself for UNIQUE and PRIMARY KEY,
// are left out: they can be neither dropped nor created by a statement.
bool onTable(const VaskmereSchemaEntry& entry, const char* table) {
  return entry.sql != nullptr && entry.tblName != nullptr && std::strcmp(entry.tblName, table) == 0;
}

// A missing entry counts as different. The texts are compared byte for byte, so a change of
// spacing alone makes a new definition.
bool sameDefinition(const VaskmereSchemaEntry* entry, const char* sql) {
  return entry != nullptr && entry->sql != nullptr && std::strcmp(entry->sql, sql) == 0;
}

// The ALTER TABLE statement that may explain the change, or null (*rc stays SQLITE_OK) when there
// is no candidate.
int alterCandidate(const PatchTablePair& pair, const PatchSideSchema& from, const PatchSideSchema& to, char** sql) {
  *sql = nullptr;
  const int32_t fromCount = from.count();
  const int32_t toCount = to.count();
  // One column more: a candidate only if the old columns all stay in front under their names. From
  // (a, b) to (a, b, c) qualifies, to (a, c, b) does not.
  if (toCount == fromCount + 1) {
    for (int32_t column = 0; column < fromCount; ++column) {
      if (std::strcmp(from.name(column), to.name(column)) != 0) return SQLITE_OK;
    }
    const char* item = nullptr;
    int32_t length = 0;
    // The item need not be right in every case, since alterAccepted checks the outcome before the
    // candidate is used.
    const int rc = patchSchemaItem(pair.toSchema->sql, -1, &item, &length);
    if (rc != SQLITE_OK) return rc;
    *sql = sqlite3_mprintf("ALTER TABLE \"%w\" ADD COLUMN %.*s", pair.fromName, length, item);
    return *sql != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  if (toCount != fromCount || toCount == 0) return SQLITE_OK;
  int32_t renamed = -1;
  for (int32_t column = 0; column < toCount; ++column) {
    if (std::strcmp(from.name(column), to.name(column)) == 0) continue;
    // A second differing name rules out a single rename: (a, b, c) to (a, x, c) leaves renamed at
    // 1, while (a, b, c) to (a, x, y) gives no candidate.
    if (renamed >= 0) return SQLITE_OK;
    renamed = column;
  }
  // All names match, so the change lies elsewhere, for example in a type or a constraint, and the
  // table is rebuilt.
  if (renamed < 0) return SQLITE_OK;
  const char* item = nullptr;
  int32_t length = 0;
  const int rc = patchSchemaItem(pair.toSchema->sql, renamed, &item, &length);
  if (rc != SQLITE_OK) return rc;
  // The new name is taken as it is spelled in the CREATE text, including any quotes, because the
  // altered text must match that text exactly.
  const int32_t nameLength = patchLeadingNameLength(item, length);
  if (nameLength == 0 || nameLength > length) return SQLITE_CORRUPT;
  *sql = sqlite3_mprintf("ALTER TABLE \"%w\" RENAME COLUMN \"%w\" TO %.*s", pair.fromName, from.name(renamed),
                         nameLength, item);
  return *sql != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

// Whether the candidate turns the from text into exactly the to text, in a private database of its
// own where the candidate runs as one checked ALTER TABLE statement. Only SQLITE_NOMEM fails.
int alterAccepted(const PatchTablePair& pair, const char* candidate, bool* accepted) {
  *accepted = false;
  VaskmerePrivateSchema scratch;
  int rc = scratch.createTable(pair.fromSchema->sql);
  if (rc == SQLITE_OK) rc = scratch.alterTable(candidate);
  char* result = nullptr;
  // Looking up the to name works because candidates are made only for tables that keep their name.
  if (rc == SQLITE_OK) rc = scratch.tableSql(pair.toName, &result);
  if (rc == SQLITE_OK) *accepted = result != nullptr && std::strcmp(result, pair.toSchema->sql) == 0;
  sqlite3_free(result);
  // An error other than SQLITE_NOMEM just means that the candidate is not accepted, and the caller
  // falls back to the rebuild.
  return rc == SQLITE_NOMEM ? SQLITE_NOMEM : SQLITE_OK;
}

// Looks at entries of every type, since tables, indexes and views share one set of names in
// SQLite.
bool nameTaken(const SchemaRows& list, const char* name) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (std::strcmp(list.entries[i].name, name) == 0) return true;
  }
  return false;
}

// The from column whose values a to column without a from column of its name takes over, or -1:
// the one at its place when the column counts match, else the one stored in the same record field
// whose name the to side lacks (a column renamed while another was added: rows keep their records,
// so nothing but the copy carries its values over).
int32_t renamedSource(const PatchSideSchema& from, const PatchSideSchema& to, int32_t column, const bool* taken) {
  // With equal counts only the place decides, and a source already taken by an earlier column is
  // refused.
  if (from.count() == to.count()) return taken[column] ? -1 : column;
  // Without a field map a column's record field is its own index. Example: from (a, b) to (a, x,
  // c), x is field 1 and takes over b, which the to side lacks; c is field 2, finds no source and
  // gets -1.
  const int32_t field = to.columns().fields != nullptr ? to.columns().fields[column] : column;
  for (int32_t source = 0; source < from.count(); ++source) {
    const int32_t sourceField = from.columns().fields != nullptr ? from.columns().fields[source] : source;
    if (sourceField == field && !taken[source] && to.find(from.name(source)) < 0) return source;
  }
  return -1;
}

// The copy's column lists: each to column with the from column of its name, or else the one
// renamedSource finds. Both stay null when no column pairs.
struct CopyColumns {
  // Releases the lists on any way out of appendRebuild, including its error returns.
  ~CopyColumns() {
    sqlite3_free(targets);
    sqlite3_free(sources);
  }
  char* targets = nullptr;
  char* sources = nullptr;
};

int pairCopyColumns(const PatchSideSchema& from, const PatchSideSchema& to, CopyColumns* columns) {
  const int32_t count = to.count();
  // The extra byte keeps the request above zero: sqlite3_malloc64(0) returns null, which would be
  // taken for SQLITE_NOMEM.
  auto* taken = static_cast<bool*>(sqlite3_malloc64(static_cast<size_t>(from.count()) + 1));
  if (taken == nullptr) return SQLITE_NOMEM;
  std::memset(taken, 0, static_cast<size_t>(from.count()) + 1);
  sqlite3_str* targets = sqlite3_str_new(nullptr);
  sqlite3_str* sources = sqlite3_str_new(nullptr);
  bool any = false;
  for (int32_t column = 0; column < count; ++column) {
    // A column of the same name wins; place or record field is only the fallback. Both lists grow
    // together, so the n-th target always belongs to the n-th source.
    int32_t source = from.find(to.name(column));
    if (source < 0) source = renamedSource(from, to, column, taken);
    if (source < 0) continue;
    taken[source] = true;
    sqlite3_str_appendf(targets, "%s\"%w\"", any ? "," : "", to.name(column));
    sqlite3_str_appendf(sources, "%s\"%w\"", any ? "," : "", from.name(source));
    any = true;
  }
  sqlite3_free(taken);
  // Both error codes are read before the finish calls, which destroy the string objects.
  const int status = sqlite3_str_errcode(targets) != SQLITE_OK ? SQLITE_NOMEM : sqlite3_str_errcode(sources);
  columns->targets = sqlite3_str_finish(targets);
  columns->sources = sqlite3_str_finish(sources);
  if (status != SQLITE_OK) return SQLITE_NOMEM;
  // Null lists tell appendRebuild that there is nothing to copy, so it makes no temporary table.
  if (!any) {
    sqlite3_free(columns->targets);
    sqlite3_free(columns->sources);
    *columns = CopyColumns{};
  }
  return SQLITE_OK;
}

// The table is created again from the to side's own CREATE text, never renamed into place: the
// SQL engine writes a renamed table's name quoted, and a rename checks every view and trigger
// against a schema in which the old table is already gone. Rows that keep their keys wait in a
// temporary table meanwhile.
int appendRebuild(PatchStatements* out, const PatchTablePair& pair, const PatchSideSchema& from,
                  const PatchSideSchema& to, const SchemaRows& fromList, const SchemaRows& toList, int32_t firstNumber,
                  bool copy) {
  // The text from the opening parenthesis on is reused behind the temporary name, so the temporary
  // table gets the to side's columns and constraints.
  const char* body = patchOpenParen(pair.toSchema->sql);
  if (body == nullptr) return SQLITE_CORRUPT;
  CopyColumns columns;
  int rc = copy ? pairCopyColumns(from, to, &columns) : SQLITE_OK;
  char* temporary = nullptr;
  // Runs only when there are columns to copy; otherwise `temporary` stays null and the copy steps
  // below are skipped. The name must be free in both revisions: with firstNumber 3 it tries
  // __vaskmere_patch_3, then __vaskmere_patch_4 and so on.
  for (int32_t number = firstNumber; rc == SQLITE_OK && columns.targets != nullptr; ++number) {
    sqlite3_free(temporary);
    temporary = sqlite3_mprintf("__vaskmere_patch_%d", number);
    if (temporary == nullptr) rc = SQLITE_NOMEM;
    if (temporary == nullptr || (!nameTaken(fromList, temporary) && !nameTaken(toList, temporary))) break;
  }
  // The rows must be in the temporary table before the DROP TABLE below removes their only other
  // copy.
  if (rc == SQLITE_OK && temporary != nullptr) {
    rc = out->appendf(pair.toName, kPatchSchema, "CREATE TABLE \"%w\"%s", temporary, body);
    if (rc == SQLITE_OK) {
      rc = out->appendf(pair.toName, kPatchSchema, "INSERT INTO \"%w\"(%s) SELECT %s FROM \"%w\"", temporary,
                        columns.targets, columns.sources, pair.fromName);
    }
  }
  // Dropping a table also drops its indexes and triggers in SQLite, so no separate drops are
  // needed. It comes before the new CREATE because both may use the same name.
  if (rc == SQLITE_OK) rc = out->appendf(pair.toName, kPatchSchema, "DROP TABLE \"%w\"", pair.fromName);
  if (rc == SQLITE_OK) rc = out->append(pair.toName, kPatchSchema, pair.toSchema->sql);
  // The temporary table already has the to side's column names, so `targets` serves as both the
  // insert list and the select list.
  if (rc == SQLITE_OK && temporary != nullptr) {
    rc = out->appendf(pair.toName, kPatchSchema, "INSERT INTO \"%w\"(%s) SELECT %s FROM \"%w\"", pair.toName,
                      columns.targets, columns.targets, temporary);
    if (rc == SQLITE_OK) rc = out->appendf(pair.toName, kPatchSchema, "DROP TABLE \"%w\"", temporary);
  }
  // All indexes of the to side are created, even unchanged ones, as the old ones went with the
  // table. Triggers are not created here.
  if (rc == SQLITE_OK) rc = patchAppendAssociated(out, pair.toName, toList, "index");
  sqlite3_free(temporary);
  return rc;
}

}  // namespace

// A trigger is dropped even if both sides define it alike, and patchAppendIndexCreates restores
// only indexes, so a trigger that should remain needs its own create, as patchAppendAssociated
// writes it.
int patchAppendObjectDrops(PatchStatements* out, const char* table, const SchemaRows& from, const SchemaRows& to) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < from.count; ++i) {
    const VaskmereSchemaEntry& entry = from.entries[i];
    if (!onTable(entry, table) || entry.type == nullptr) continue;
    const bool trigger = sqlite3_stricmp(entry.type, "trigger") == 0;
    const bool index = sqlite3_stricmp(entry.type, "index") == 0;
    if (trigger || (index && !sameDefinition(findSchemaEntry(to.entries, to.count, entry.name), entry.sql))) {
      rc = out->appendf(table, kPatchSchema, "DROP %s \"%w\"", entry.type, entry.name);
    }
  }
  return rc;
}

// The counterpart of the drops, with the sides swapped: an index changed from t(a) to t(b) is
// dropped there and created here, so the drops must come first or the name is still in use. An
// index with equal text on both sides appears in neither.
int patchAppendIndexCreates(PatchStatements* out, const char* table, const SchemaRows& from, const SchemaRows& to) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < to.count; ++i) {
    const VaskmereSchemaEntry& entry = to.entries[i];
    if (!onTable(entry, table) || entry.type == nullptr || sqlite3_stricmp(entry.type, "index") != 0) continue;
    if (!sameDefinition(findSchemaEntry(from.entries, from.count, entry.name), entry.sql)) {
      rc = out->append(table, kPatchSchema, entry.sql);
    }
  }
  return rc;
}

// Makes no comparison with another revision, so it suits a table that has just been created and
// has none of these objects yet.
int patchAppendAssociated(PatchStatements* out, const char* table, const SchemaRows& list, const char* type) {
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < list.count; ++i) {
    const VaskmereSchemaEntry& entry = list.entries[i];
    if (onTable(entry, table) && entry.type != nullptr && sqlite3_stricmp(entry.type, type) == 0) {
      rc = out->append(table, kPatchSchema, entry.sql);
    }
  }
  return rc;
}

bool patchKeyCompatible(const PatchTablePair& pair, const PatchSideSchema& from, const PatchSideSchema& to) {
  // A side without a catalog entry has no rows to keep, and differing flags mean another kind of
  // key.
  if (pair.fromEntry == nullptr || pair.toEntry == nullptr || pair.fromEntry->flags != pair.toEntry->flags)
    return false;
  int32_t fromKeys = 0;
  int32_t toKeys = 0;
  for (int32_t column = 0; column < from.count(); ++column) fromKeys += from.keyPosition(column) > 0 ? 1 : 0;
  for (int32_t column = 0; column < to.count(); ++column) toKeys += to.keyPosition(column) > 0 ? 1 : 0;
  // The loop below looks only at the to side's key columns, so a shortened key would slip through:
  // from key (a, b) to key (a), a is at position 1 on both sides.
  if (fromKeys != toKeys) return false;
  for (int32_t column = 0; column < to.count(); ++column) {
    if (to.keyPosition(column) <= 0) continue;
    int32_t source = from.find(to.name(column));
    if (source < 0 && from.count() == to.count()) source = column;
    // The order within the key counts as well: from key (a, b) to key (b, a), b moves from
    // position 2 to 1 and the answer is false.
    if (source < 0 || from.keyPosition(source) != to.keyPosition(column)) return false;
  }
  return true;
}

int patchAppendChangedTable(PatchStatements* out, const PatchTablePair& pair, const PatchSideSchema& from,
                            const PatchSideSchema& to, const SchemaRows& fromList, const SchemaRows& toList,
                            int32_t position, bool keyCompatible) {
  // A renamed table skips the ALTER attempt and goes straight to the rebuild.
  if (std::strcmp(pair.fromName, pair.toName) == 0) {
    char* candidate = nullptr;
    int rc = alterCandidate(pair, from, to, &candidate);
    bool accepted = false;
    if (rc == SQLITE_OK && candidate != nullptr) rc = alterAccepted(pair, candidate, &accepted);
    if (rc == SQLITE_OK && accepted) {
      // Drops come before the ALTER TABLE and creates after it, because a new index may use the
      // column that was just added or renamed.
      rc = patchAppendObjectDrops(out, pair.fromName, fromList, toList);
      if (rc == SQLITE_OK) rc = out->append(pair.toName, kPatchSchema, candidate);
      if (rc == SQLITE_OK) rc = patchAppendIndexCreates(out, pair.toName, fromList, toList);
    }
    sqlite3_free(candidate);
    // With rc SQLITE_OK and no accepted candidate nothing has been appended yet, so the rebuild
    // starts from a clean list for this table.
    if (rc != SQLITE_OK || accepted) return rc;
  }
  return appendRebuild(out, pair, from, to, fromList, toList, position + 1, keyCompatible);
}
