/*
 * Runs the constraint detectors over the working data and records what they find as one batch.
 * vaskVerifyConstraintsFunc parses the call, chooses tables by comparing the head commit's catalog
 * with the current one, and hands the selection to vaskmereDetectConstraintViolationsFiltered.
 * That function opens the batch, shares one set of catalogs between the detectors and closes the
 * batch with a store-or-discard decision. If nothing new is found, violations already recorded
 * still decide the answer. An empty selection has two meanings, which the procedure must keep
 * apart: nothing to check, or no filter at all.
 */
#include "merge/verify_constraints.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "merge/detector_schema.h"
#include "merge/violation_detect.h"
#include "merge/violation_detectors.h"
#include "merge/violation_tables.h"
#include "merge/violations_store.h"
#include "vc/catalog_lists.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/historical_tables.h"

namespace {

using Detector = int (*)(const ViolationDetectorCall& call);
constexpr Detector kDetectors[] = {vaskmereDetectMergeFkViolations, vaskmereDetectMergeUniqueViolations,
                                   vaskmereDetectMergeCheckViolations, vaskmereDetectMergeNotNullViolations,
                                   vaskmereDetectMergeStrictViolations};

// Names are compared byte for byte, and entries without a name are passed over. A list with no
// entries gives null.
const TableEntry* firstNamed(const CatalogList& list, const char* name) {
  for (int32_t i = 0; i < list.count; i++) {
    if (list.entries[i].name != nullptr && std::strcmp(list.entries[i].name, name) == 0) return &list.entries[i];
  }
  return nullptr;
}

// The session's head commit's catalog; all zeros before the first commit.
int headCatalog(sqlite3* db, ProllyHash* catalog) {
  *catalog = ProllyHash{};
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || prollyHashIsEmpty(&p->session.head)) return SQLITE_OK;
  const ProllyHash head = p->session.head;
  return vaskmereCommitCatalogHash(db, &head, catalog);
}

int tableExists(sqlite3* db, const char* name, bool* exists) {
  char* sql = sqlite3_mprintf("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=%Q COLLATE NOCASE", name);
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_free(sql);
  if (rc != SQLITE_OK) return SQLITE_NOMEM;
  rc = sqlite3_step(statement);
  *exists = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(statement);
  return rc;
}

// vask_constraint_violations_<table> for every table of the working catalog, keeping the names
// the connection has.
int registerViolationTables(sqlite3* db) {
  ProllyHash current{};
  int rc = vaskmereFlushCatalogToHash(db, &current);
  if (rc != SQLITE_OK) return rc;
  int32_t count = 0;
  const VaskmerePerTableModule* modules = vaskmereViolationTableModules(&count);
  VaskmereSeenTables seen{};
  rc = atRegisterCatalogTables(db, current, &seen, modules, count, VaskmereModuleRegistration::kKeepRegistered);
  atSeenTableClear(&seen);
  return rc;
}

// The destructor frees the table names on every return path. The procedure's `named` pointer and,
// with --all, its selection point into this memory, so the object has to outlive the detection.
struct VerifyWords {
  uint32_t all = 0;
  uint32_t outputOnly = 0;
  VaskmereCmdArgs tables{};
  ~VerifyWords() { vaskmereCmdArgsClear(&tables); }
};

}  // namespace

int vaskmereDetectConstraintViolationsFiltered(sqlite3* db, const ProllyHash* ancestor, const char* const* filter,
                                               int32_t filterCount, int store, int32_t* total, bool clearFirst,
                                               char** message) {
  int rc = SQLITE_OK;
  std::shared_ptr<DetectorSchema> schema = connectionDetectorSchema(db, &rc);
  bool any = false;
  if (rc == SQLITE_OK) rc = schema->constraintsDeclared(db, &any);
  if (rc != SQLITE_OK) return rc;
  // With no constraint in the schema there is nothing to detect, but a clearing run still goes on,
  // because older records of the filtered tables have to be dropped.
  if (!any && !clearFirst) {
    if (total != nullptr) *total = 0;
    return SQLITE_OK;
  }
  // Once the batch is open, errors travel in rc instead of returning, so that the call to end the
  // batch is reached.
  rc = vaskmereConstraintViolationBatchBegin(db);
  if (rc != SQLITE_OK) return rc;
  if (clearFirst) rc = vaskmereConstraintViolationBatchClear(db, filter, filterCount);
  int32_t sum = 0;
  char* error = nullptr;
  // The detectors only append to the batch, so the catalogs and the tables' diffs stay valid
  // from the first detector to the last and are taken once for all five.
  DetectCatalogs catalogs(schema);
  catalogs.combineChangedRowChecks(changedRowQueriesOfDetectors);
  if (rc == SQLITE_OK && any) {
    rc = catalogs.load(db, ancestor);
    setConstraintError(db, &error, rc);
  }
  for (Detector detector : kDetectors) {
    if (rc != SQLITE_OK || !any) break;
    int32_t count = 0;
    rc = detector(ViolationDetectorCall{db, ancestor, &error, &count, filter, filterCount, &catalogs});
    sum += count;
  }
  // A failed detector or a zero `store` makes this end discard the batch, the clearing included.
  // Its own result counts only when nothing failed earlier.
  const int ended = vaskmereConstraintViolationBatchEnd(db, store && rc == SQLITE_OK);
  // Ownership of the text passes to the caller here; clearing `error` keeps the free below from
  // releasing it a second time.
  if (message != nullptr && error != nullptr) {
    sqlite3_free(*message);
    *message = error;
    error = nullptr;
  }
  sqlite3_free(error);
  if (rc == SQLITE_OK) rc = ended;
  if (rc == SQLITE_OK && total != nullptr) *total = sum;
  return rc;
}

int changedRowQueriesOfDetectors(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                                 const TableKey& key, std::vector<OffenderQuery>* queries) {
  const std::vector<DetectCatalogs::UserTable>* tables = nullptr;
  int rc = catalogs.userTables(db, &tables);
  const auto named = [&](const DetectCatalogs::UserTable& t) { return t.name == table; };
  const auto found = rc == SQLITE_OK ? std::find_if(tables->begin(), tables->end(), named) : tables->end();
  if (rc == SQLITE_OK && found == tables->end()) rc = SQLITE_NOTFOUND;
  const std::string sql = rc == SQLITE_OK ? found->sql : "";
  if (rc == SQLITE_OK) rc = keyDetectorQueries(db, catalogs, table, key, queries);
  if (rc == SQLITE_OK) rc = valueDetectorQueries(db, catalogs, table, sql, queries);
  return rc;
}

void freeStringList(char** names, int32_t count) {
  for (int32_t i = 0; names != nullptr && i < count; i++) sqlite3_free(names[i]);
  sqlite3_free(names);
}

// Walks the tables in the current schema and looks each one up in both catalogs. A table that
// exists only in the base catalog is therefore not reported. With a null or all-zero base,
// `before` stays empty, and each table with an entry now counts as changed.
int collectChangedTables(sqlite3* db, const ProllyHash* base, char*** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  CatalogList before;
  CatalogList now;
  int rc = SQLITE_OK;
  if (base != nullptr && !prollyHashIsEmpty(base)) rc = vaskmereLoadCatalog(db, base, &before.entries, &before.count, nullptr);
  ProllyBtree* p = mainProllyBtree(db);
  if (rc == SQLITE_OK && p == nullptr) rc = SQLITE_ERROR;
  ProllyHash current{};
  if (rc == SQLITE_OK) rc = vaskmereFlushBtreeCatalogToHash(p, &current);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &current, &now.entries, &now.count, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db,
                            "SELECT name FROM main.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND "
                            "name NOT LIKE 'vask_%'",
                            -1, &statement, nullptr);
  }
  std::vector<char*> changed;
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    // Reset before the body runs: the loop condition tests for SQLITE_OK, so a leftover SQLITE_ROW
    // would end the walk after one table.
    rc = SQLITE_OK;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (name == nullptr) continue;
    const TableEntry* a = firstNamed(before, name);
    const TableEntry* b = firstNamed(now, name);
    // A table differs when just one catalog has it, or when its root or schema hash changed. An
    // altered definition over unchanged rows thus counts, while a table absent from both does not.
    const bool differs = (a == nullptr) != (b == nullptr) ||
                         (a != nullptr && (!(a->root == b->root) ||
                                           !(a->schemaHash == b->schemaHash)));
    if (!differs) continue;
    char* copy = sqlite3_mprintf("%s", name);
    if (copy == nullptr) {
      rc = SQLITE_NOMEM;
      break;
    }
    changed.push_back(copy);
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(statement);
  // Zero bytes would make sqlite3_malloc64 return null and look like exhausted memory, so an empty
  // result skips the allocation and leaves a null list with a count of 0.
  if (rc == SQLITE_OK && !changed.empty()) {
    *names = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * changed.size()));
    if (*names == nullptr) rc = SQLITE_NOMEM;
  }
  // Until the array is filled, the copies belong to `changed`, so a failure has to free them here.
  if (rc != SQLITE_OK) {
    for (char* name : changed) sqlite3_free(name);
    *names = nullptr;
    return rc;
  }
  for (size_t i = 0; i < changed.size(); i++) (*names)[i] = changed[i];
  *count = static_cast<int32_t>(changed.size());
  return SQLITE_OK;
}

int hasRecordedViolations(sqlite3* db, const char* const* names, int32_t count, int* found) {
  *found = 0;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT \"table\" FROM vask_constraint_violations WHERE num_violations>0", -1,
                              &statement, nullptr);
  // Stops at the first match. With a count of 0 the first row is enough; otherwise rows are read
  // until one carries a listed name.
  while (rc == SQLITE_OK && !*found && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const auto* table = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (count == 0) *found = 1;
    for (int32_t i = 0; i < count && table != nullptr; i++) {
      if (names[i] != nullptr && sqlite3_stricmp(names[i], table) == 0) *found = 1;
    }
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  const int finished = sqlite3_finalize(statement);
  return rc != SQLITE_OK ? rc : finished;
}

void vaskVerifyConstraintsFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  for (int i = 0; i < argc; i++) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    if (text == nullptr || text[0] == '\0') {
      sqlite3_result_error(context, "invalid empty argument", -1);
      return;
    }
  }
  if (vaskmereCmdRequireVersionedMain(context, db) != SQLITE_OK) return;
  // The changed tables are those that differ from the head as stored now.
  if (const int rc = vaskmereCmdCatchUp(db); rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
  VerifyWords words;
  const VaskmereCmdOption options[] = {{"all", 'a', 0, &words.all, nullptr},
                                       {"output-only", 0, 0, &words.outputOnly, nullptr}};
  if (vaskmereCmdParseArgs(context, argc, argv, options, 2, 0, &words.tables) != SQLITE_OK) return;
  const char* const* named = words.tables.texts;
  const int32_t namedCount = words.tables.count;
  // A misspelled table is reported as an error; otherwise it would match no changed table and look
  // like one without violations.
  for (int32_t i = 0; i < namedCount; i++) {
    bool exists = false;
    const int rc = tableExists(db, named[i], &exists);
    if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, SQLITE_NOMEM);
    if (!exists) return vaskmereResultErrorf(context, "table not found: %s", named[i]);
  }
  std::vector<const char*> selection;
  char** changed = nullptr;
  int32_t changedCount = 0;
  bool detect = true;
  int rc = SQLITE_OK;
  if (!words.all) {
    ProllyHash base{};
    rc = headCatalog(db, &base);
    if (rc == SQLITE_OK) rc = collectChangedTables(db, &base, &changed, &changedCount);
    if (namedCount == 0) {
      selection.assign(changed, changed + changedCount);
    } else {
      for (int32_t i = 0; i < namedCount; i++) {
        for (int32_t j = 0; j < changedCount; j++) {
          // The spelling from the schema goes into the selection, not the caller's: 'ORDERS'
          // selects the changed table orders. A named table that did not change adds nothing.
          if (sqlite3_stricmp(named[i], changed[j]) == 0) {
            selection.push_back(changed[j]);
            break;
          }
        }
      }
    }
    // An empty filter means all tables to the detection run, so an empty selection has to skip the
    // run altogether.
    detect = !selection.empty();
  } else {
    // Here an empty selection is meant as no filter: --all without names checks all tables.
    selection.assign(named, named + namedCount);
  }
  int32_t total = 0;
  if (rc == SQLITE_OK && detect) {
    const ProllyHash none{};
    rc = vaskmereDetectConstraintViolationsFiltered(db, &none, selection.data(), static_cast<int32_t>(selection.size()),
                                                    words.outputOnly ? 0 : 1, &total, !words.outputOnly);
  }
  // Without --all the selection points into `changed`, so the list is freed only after the
  // detection.
  freeStringList(changed, changedCount);
  // Nothing found may also mean nothing was checked. If no table changed but an earlier run
  // recorded 3 violations, the lookup makes the answer 1. It uses the caller's names, not the
  // selection, so unchanged tables count too.
  if (rc == SQLITE_OK && total == 0) {
    int found = 0;
    rc = hasRecordedViolations(db, named, namedCount, &found);
    total = found;
  }
  if (rc == SQLITE_OK && !words.outputOnly) rc = registerViolationTables(db);
  if (rc != SQLITE_OK) return (void)vaskmereResultErrorCode(context, rc);
  sqlite3_result_int(context, total > 0 ? 1 : 0);
}
