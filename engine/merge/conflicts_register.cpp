/*
 * Registers the conflict tables and the resolve function one after another, stopping at the first
 * error and returning its code.
 */
#include "merge/conflicts_register.h"

#include "merge/conflict_tables.h"
#include "merge/conflicts_resolve.h"
#include "merge/schema_conflicts_table.h"
#include "vc/historical_tables.h"
#include "vc/sql_registration.h"

int vaskmereConflictsRegister(sqlite3* db) {
  int rc = vaskmereRegisterModule(db, "vask_conflicts", vaskmereConflictsModule());
  if (rc == SQLITE_OK) rc = vaskmereRegisterModule(db, "vask_schema_conflicts", vaskmereSchemaConflictsModule());
  if (rc == SQLITE_OK) {
    // The -1 accepts any number of arguments, leaving the count to conflictsResolveFunc;
    // SQLITE_DIRECTONLY bars calls from triggers and views.
    rc = vaskmereRegisterFunction(db, "vask_conflicts_resolve", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                  conflictsResolveFunc);
  }
  if (rc == SQLITE_OK) {
    int32_t count = 0;
    const VaskmerePerTableModule* modules = vaskmereConflictTableModules(&count);
    rc = vaskmereRegisterHeadCommitTables(db, modules, count);
  }
  return rc;
}
