#include "vc/vaskmere_register.h"

#include "btree/btree_ops.h"
#include "gc/gc_sql.h"
#include "history/commit_diff_table.h"
#include "history/diff_stat_table.h"
#include "history/docs_table.h"
#include "history/head_table_registration.h"
#include "history/ignore_table.h"
#include "history/patch_table.h"
#include "history/schema_diff_table.h"
#include "history/schemas_table.h"
#include "history/table_registration.h"
#include "history/tests_table.h"
#include "merge/conflicts_register.h"
#include "merge/merge_procedure.h"
#include "merge/violation_tables.h"
#include "merge/vask_rebase.h"
#include "remote/remote_sql.h"
#include "vc/hash_text.h"
#include "vc/vask_add.h"
#include "vc/vask_branch.h"
#include "vc/vask_commit.h"
#include "vc/vask_hashof.h"
#include "vc/vask_log.h"
#include "vc/vask_merge_status.h"
#include "vc/vask_reset.h"
#include "vc/vask_status.h"
#include "vc/vask_tag.h"
#include "vc/vc_config.h"

namespace {

constexpr int kProcedureFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;

// Leaves the connection's mutex with its allocation failure turned into SQLITE_NOMEM.
int leaveWith(sqlite3* db, int rc) {
  if (rc == SQLITE_OK && db->mallocFailed) rc = SQLITE_NOMEM;
  sqlite3_mutex_leave(db->mutex);
  return rc;
}

// Only SQL the engine generates itself may call the function: elsewhere it is missing.
int markInternal(sqlite3* db, const char* name, int argumentCount) {
  sqlite3_mutex_enter(db->mutex);
  FuncDef* definition = sqlite3FindFunction(db, name, argumentCount, SQLITE_UTF8, 0);
  if (definition != nullptr) definition->funcFlags |= SQLITE_FUNC_INTERNAL;
  return leaveWith(db, definition != nullptr ? SQLITE_OK : SQLITE_ERROR);
}

// One row of the surface.
using Registration = int (*)(sqlite3*);

// The fixed order. The procedures of staging, committing, resetting, merging, branches, tags,
// conflicts, history and diff tables, hashes, remotes and ignore rules take their places here as
// they are built: vask_commit, vask_add, vask_clean and vask_reset first, then vask_merge,
// vask_cherry_pick, vask_revert and vask_rebase before the configuration functions; vask_status,
// vask_merge_status and vask_diff after the log tables, then the branch, tag and conflict rows
// before vask_gc; after it the historical and per-table, merge-base, schema-diff, patch, schemas,
// diff-stat, remote, hash, constraint-violation, docs, tests and ignore rows.
constexpr Registration kRegistrations[] = {
    vaskmereCommitRegister,
    vaskmereAddRegister,
    vaskmereResetRegister,
    vaskmereMergeRegister,
    vaskmereRebaseRegister,
    vaskmereConfigRegister,
    vaskmereLogRegister,
    vaskmereCommitAncestorsRegister,
    vaskmereStatusRegister,
    vaskmereMergeStatusRegister,
    vaskmereDiffRegister,
    vaskmereBranchRegister,
    vaskmereTagRegister,
    vaskmereConflictsRegister,
    vaskmereGcRegister,
    vaskmereHistoryTablesRegister,
    vaskmereRemoteSqlRegister,
    vaskmereHeadTablesRegister,
    vaskmereMergeBaseRegister,
    vaskmereSchemaDiffRegister,
    vaskmerePatchRegister,
    vaskmereSchemasRegister,
    vaskmereDiffStatRegister,
    vaskmereHashofRegister,
    vaskmereConstraintViolationsRegister,
    vaskmereDocsRegister,
    vaskmereTestsRegister,
    vaskmereIgnoreRegister,
};

}  // namespace

// Every open of the connection registers again (attached and temporary databases too, sometimes
// while statements run). Replacing a registration expires every prepared statement, is refused
// while statements run, and would take a name back from whoever registered it since: a name the
// connection already has is kept.
int vaskmereRegisterFunction(sqlite3* db, const char* name, int argumentCount, int flags, void* userData,
                             void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  sqlite3_mutex_enter(db->mutex);
  const FuncDef* existing = sqlite3FindFunction(db, name, argumentCount, SQLITE_UTF8, 0);
  if (existing != nullptr && existing->nArg == argumentCount) return leaveWith(db, SQLITE_OK);
  const int rc =
      sqlite3_create_function_v2(db, name, argumentCount, flags, userData, function, nullptr, nullptr, nullptr);
  return leaveWith(db, rc);
}

int vaskmereRegisterModule(sqlite3* db, const char* name, const sqlite3_module* module) {
  sqlite3_mutex_enter(db->mutex);
  if (sqlite3HashFind(&db->aModule, name) != nullptr) return leaveWith(db, SQLITE_OK);
  return leaveWith(db, sqlite3_create_module_v2(db, name, module, nullptr, nullptr));
}

int vaskmereConfigRegister(sqlite3* db) {
  constexpr const char* kMaterialize = "vaskmere_internal_materialize_default_column";
  int rc = vaskmereRegisterFunction(db, "vask_config", -1, kProcedureFlags, nullptr, vaskmereConfigFunc);
  if (rc == SQLITE_OK) rc = vaskmereRegisterFunction(db, "vask_version", 0, SQLITE_UTF8, nullptr, vaskmereVersionFunc);
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_default_branch", -1, kProcedureFlags, nullptr, vaskmereDefaultBranchFunc);
  }
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, kMaterialize, 3, kProcedureFlags, nullptr,
                                  vaskmereInternalMaterializeDefaultColumnFunc);
  }
  return rc == SQLITE_OK ? markInternal(db, kMaterialize, 3) : rc;
}

int vaskmereRegister(sqlite3* db) {
  for (Registration registration : kRegistrations) {
    const int rc = registration(db);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void vaskmereRegisterAfterDurableCommit(sqlite3* db, const ProllyHash& commit, int (*registration)(sqlite3*, void*),
                                        void* context) {
  const int rc = registration(db, context);
  if (rc == SQLITE_OK) return;
  char hash[kHashTextLength + 1];
  vaskmereHashToHex(commit, hash);
  sqlite3_log(rc, "vaskmere: registering the tables of commit %s failed; the commit stands", hash);
}
