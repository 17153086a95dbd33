/*
 * Registers the modules of four lists on a connection, each list against the same catalog and
 * through the same registration routine. The lists are function pointers, so an array and its
 * count are fetched when the loop reaches them.
 */
#include "vc/per_table_modules.h"

#include "history/head_table_registration.h"
#include "history/table_registration.h"
#include "merge/conflict_tables.h"
#include "merge/violation_tables.h"
#include "vc/historical_tables.h"

namespace {

// History's per-table tables, those of the head's tables only, the conflict and the violation
// tables.
using ModuleList = const VaskmerePerTableModule* (*)(int32_t* count);
constexpr ModuleList kModuleLists[] = {vaskmereHistoryTableModules, vaskmereHeadTableModules,
                                       vaskmereConflictTableModules, vaskmereViolationTableModules};

}  // namespace

int vaskmereRegisterPerTableModules(sqlite3* db, const ProllyHash& catalog) {
  for (ModuleList list : kModuleLists) {
    int32_t count = 0;
    const VaskmerePerTableModule* modules = list(&count);
    const int rc = vaskmereRegisterHistoricalTablesForCatalog(db, catalog, modules, count);
    // The first failure ends the loop; nothing here undoes the lists already handled.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int vaskmereRegisterPerTableModulesOfCatalog(sqlite3* db, void* catalog) {
  return vaskmereRegisterPerTableModules(db, *static_cast<const ProllyHash*>(catalog));
}
