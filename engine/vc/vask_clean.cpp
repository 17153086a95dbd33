/*
 * Works with three name lists: candidates (live tables, or the ones the arguments name), tracked
 * (tables in the staged or head catalog) and drops (candidates that are not tracked). The lists
 * are complete before the first DROP runs, so an unknown argument or a failed lookup ends the call
 * with no table dropped. After the drops the working set is persisted; a dry run goes through the
 * same lookups and stops short of both steps.
 */
#include "vc/vask_clean.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/owned_names.h"
#include "vc/schema_entries.h"

namespace {

constexpr const char* kAllLiveTables =
    "SELECT name FROM pragma_table_list WHERE schema='main' AND type IN ('table','virtual') AND "
    "substr(name,1,7)!='sqlite_' AND substr(name,1,5)!='vask_' ORDER BY name";
// Matches in any letter case but returns the stored spelling: the argument ORDERS finds a table
// created as Orders.
constexpr const char* kLiveTableNamed =
    "SELECT name FROM pragma_table_list WHERE schema='main' AND name=? COLLATE NOCASE AND type IN "
    "('table','virtual')";

// Ignores letter case, unlike the prefix test in kAllLiveTables: a table named Vask_x gets past
// that query and is stopped here.
bool cleanIsSystemName(const char* name) {
  return sqlite3_strnicmp(name, "sqlite_", 7) == 0 || sqlite3_strnicmp(name, "vask_", 5) == 0;
}

// Owned names, each at most once in any letter case.
class CleanNames {
 public:
  // A duplicate counts as success and adds nothing, so naming a table twice cannot lead to a
  // second DROP, which would fail.
  int cleanNamesAppend(const char* name) { return contains(name) ? SQLITE_OK : names_.add(name); }
  bool contains(const char* name) const {
    for (int32_t i = 0; i < names_.size(); i++) {
      if (sqlite3_stricmp(names_.at(i), name) == 0) return true;
    }
    return false;
  }
  int32_t size() const { return names_.size(); }
  const char* at(int32_t i) const { return names_.at(i); }

 private:
  OwnedNames names_;
};

int cleanLoadAllLiveNames(sqlite3* db, CleanNames* names) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kAllLiveTables, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // A failed append leaves its code in rc and breaks out; a normal end leaves SQLITE_DONE, which
    // the return turns into SQLITE_OK.
    if (name != nullptr && !cleanIsSystemName(name) && (rc = names->cleanNamesAppend(name)) != SQLITE_OK) break;
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The live table's name as the schema stores it: SQLITE_OK with *found false when there is none.
int findLiveName(sqlite3* db, const char* name, CleanNames* names, bool* found) {
  *found = false;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kLiveTableNamed, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    *found = true;
    // The column text belongs to the statement, so the append has to come before the finalize
    // below.
    rc = names->cleanNamesAppend(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}

// The "table" rows of the staged catalog, or of the head's when nothing is staged.
int cleanLoadStagedNames(sqlite3* db, CleanNames* names) {
  // Taken as a local copy, so that falling back to the head's catalog does not write into the
  // session's staged hash.
  ProllyHash catalog = mainProllyBtree(db)->session.work.staged;
  int rc = prollyHashIsEmpty(&catalog) ? vaskmereGetHeadCatalogHash(db, &catalog) : SQLITE_OK;
  VaskmereSchemaEntry* rows = nullptr;
  int32_t count = 0;
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &catalog, &rows, &count);
  for (int32_t i = 0; i < count && rc == SQLITE_OK; i++) {
    if (sqlite3_stricmp(rows[i].type, "table") == 0 && !cleanIsSystemName(rows[i].name)) {
      rc = names->cleanNamesAppend(rows[i].name);
    }
  }
  freeSchemaEntries(rows, count);
  return rc;
}

// Drops the tables from the last to the first with foreign-key enforcement off; enforcement comes
// back on whatever happens.
int cleanDropTables(sqlite3* db, const CleanNames& drops) {
  int enforced = 0;
  // The value -1 only reads the setting. With enforcement on, SQLite runs an implicit DELETE
  // before dropping a table, and rows in another table that refer to it can make the DROP fail.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced);
  if (enforced) sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  int rc = SQLITE_OK;
  for (int32_t i = drops.size() - 1; i >= 0 && rc == SQLITE_OK; i--) {
    // %w doubles embedded double quotes, so a table named a"b is dropped as "a""b".
    char* sql = sqlite3_mprintf("DROP TABLE \"%w\"", drops.at(i));
    rc = sql != nullptr ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr) : SQLITE_NOMEM;
    sqlite3_free(sql);
  }
  if (enforced) sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  return rc;
}

// Fails the call with the text naming the table.
void resultTableNotFound(sqlite3_context* context, const char* name) {
  char* message = sqlite3_mprintf("failed to clean; table not found: '%s'", name);
  sqlite3_result_error(context, message != nullptr ? message : "table not found", -1);
  sqlite3_free(message);
}

// Ends the call with the connection's current message and the code.
int resultFailure(sqlite3_context* context, sqlite3* db, int rc) {
  return vaskmereResultErrorCode(context, rc, sqlite3_errmsg(db));
}

// The tables the call may drop; on failure the call's error is set.
int collectCandidates(sqlite3_context* context, sqlite3* db, const VaskmereCmdArgs& words, CleanNames* candidates) {
  if (words.count == 0) {
    const int rc = cleanLoadAllLiveNames(db, candidates);
    return rc == SQLITE_OK ? rc : resultFailure(context, db, rc);
  }
  for (int32_t i = 0; i < words.count; i++) {
    bool found = false;
    // A system name skips the lookup and so is reported as not found, even if such a table exists.
    if (!cleanIsSystemName(words.texts[i])) {
      const int rc = findLiveName(db, words.texts[i], candidates, &found);
      if (rc != SQLITE_OK) return resultFailure(context, db, rc);
    }
    if (!found) {
      resultTableNotFound(context, words.texts[i]);
      return SQLITE_ERROR;
    }
  }
  return SQLITE_OK;
}

}  // namespace

void vaskmereCleanFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  if (vaskmereCmdRequireVersionedMain(context, db) != SQLITE_OK) return;
  for (int i = 0; i < argc; i++) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return resultTableNotFound(context, "");
  }
  uint32_t dryRun = 0;
  const VaskmereCmdOption options[] = {{"dry-run", 0, 0, &dryRun, nullptr}};
  VaskmereCmdArgs words{};
  if (vaskmereCmdParseArgs(context, argc, argv, options, 1, 0, &words) != SQLITE_OK) return;
  CleanNames candidates;
  CleanNames tracked;
  CleanNames drops;
  int rc = collectCandidates(context, db, words, &candidates);
  // The words are needed until here, since a not-found message quotes them; clearing before rc is
  // tested covers the error path too.
  vaskmereCmdArgsClear(&words);
  if (rc != SQLITE_OK) return;
  rc = cleanLoadStagedNames(db, &tracked);
  for (int32_t i = 0; i < candidates.size() && rc == SQLITE_OK; i++) {
    if (!tracked.contains(candidates.at(i))) rc = drops.cleanNamesAppend(candidates.at(i));
  }
  if (rc == SQLITE_OK && !dryRun) {
    // The working set is persisted only when each drop succeeded.
    rc = cleanDropTables(db, drops);
    if (rc == SQLITE_OK) rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
  }
  if (rc != SQLITE_OK) {
    resultFailure(context, db, rc);
    return;
  }
  sqlite3_result_int(context, 0);
}
