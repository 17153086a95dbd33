#include "merge/conflicts_register.h"

#include "btree/prolly_btree.h"
#include "merge/conflict_tables.h"
#include "merge/conflicts_resolve.h"
#include "vc/historical_tables.h"
#include "vc/session_commits.h"
#include "vc/vaskmere_register.h"

namespace {

constexpr const char* kConflictRowsPrefix = "vask_conflicts_";

// The per-table tables of the head's tables, keeping those registered already.
int registerHeadTables(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr || prollyHashIsEmpty(&p->session.head)) return SQLITE_OK;
  ProllyHash catalog{};
  int rc = vaskmereCommitCatalogHash(db, &p->session.head, &catalog);
  if (rc != SQLITE_OK) return rc;
  const VaskmerePerTableModule modules[] = {{kConflictRowsPrefix, vaskmereConflictRowsModule()}};
  VaskmereSeenTables seen{};
  rc = atRegisterCatalogTables(db, catalog, &seen, modules, 1, VaskmereModuleRegistration::kKeepRegistered);
  atSeenTableClear(&seen);
  return rc;
}

}  // namespace

int vaskmereConflictsRegister(sqlite3* db) {
  int rc = vaskmereRegisterModule(db, "vask_conflicts", vaskmereConflictsModule());
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_conflicts_resolve", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                  conflictsResolveFunc);
  }
  if (rc == SQLITE_OK) rc = registerHeadTables(db);
  return rc;
}
