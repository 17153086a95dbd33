#include "btree/layer_hooks.h"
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
#include "vc/sql_registration.h"
#include "vc/vask_add.h"
#include "vc/vask_branch.h"
#include "vc/vask_commit.h"
#include "vc/vask_hashof.h"
#include "vc/vask_log.h"
#include "vc/vask_merge_status.h"
#include "vc/vask_reset.h"
#include "vc/vask_status.h"
#include "vc/vask_tag.h"

namespace {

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

int vaskmereRegister(sqlite3* db) {
  for (Registration registration : kRegistrations) {
    const int rc = registration(db);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}
