/*
 * Runs a commit's CREATE TABLE text and, after SQLITE_ERROR, tells exhausted memory from a real
 * refusal by a one-byte trial allocation.
 */
#include "merge/private_create.h"

#include "vc/private_schema.h"

int mergeRunCreateTable(sqlite3* db, const char* createSql, const char* table) {
  const int rc = vaskmereRunCommitCreateText(db, createSql, VaskmereCreateKind::kTable, table, nullptr);
  if (rc != SQLITE_ERROR) return rc;
  void* probe = sqlite3_malloc(1);
  sqlite3_free(probe);
  return probe == nullptr ? SQLITE_NOMEM : rc;
}
