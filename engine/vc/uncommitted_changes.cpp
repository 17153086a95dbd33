/*
 * Compares catalog hashes to tell whether anything differs from the head commit. The staged hash
 * is checked first, because it is at hand, and the live tables are flushed to a hash only when
 * that check finds no difference.
 */
#include "vc/uncommitted_changes.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"

namespace {

constexpr const char* kAnyUserTableSql =
    "SELECT 1 FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'vask_%' LIMIT 1";

// Writes *found only when a row turns up, so the caller must have zeroed it.
int hasUserTable(sqlite3* db, int* found) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kAnyUserTableSql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW) *found = 1;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

int vaskmereHasUncommittedChanges(sqlite3* db, int* changed) {
  if (db == nullptr || changed == nullptr) return SQLITE_MISUSE;
  *changed = 0;
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc != SQLITE_OK) return rc;
  if (prollyHashIsEmpty(&head)) return hasUserTable(db, changed);
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  const ProllyHash& staged = p->session.work.staged;
  // An empty staged hash means no staged catalog to compare, not a change.
  if (!prollyHashIsEmpty(&staged) && !(staged == head)) {
    *changed = 1;
    return SQLITE_OK;
  }
  ProllyHash working{};
  rc = vaskmereFlushBtreeCatalogToHash(p, &working);
  if (rc == SQLITE_OK) *changed = working == head ? 0 : 1;
  return rc;
}
