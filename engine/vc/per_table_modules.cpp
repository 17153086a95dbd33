#include "vc/per_table_modules.h"

#include "history/table_registration.h"
#include "vc/historical_tables.h"

namespace {

// History's per-table tables; those of workspaces, blame and merges join this list as they are
// built.
const VaskmerePerTableModule* perTableModules(int32_t* count) { return vaskmereHistoryTableModules(count); }

}  // namespace

int vaskmereRegisterPerTableModules(sqlite3* db, const ProllyHash& catalog) {
  int32_t count = 0;
  const VaskmerePerTableModule* modules = perTableModules(&count);
  return vaskmereRegisterHistoricalTablesForCatalog(db, catalog, modules, count);
}

int vaskmereRegisterPerTableModulesOfCatalog(sqlite3* db, void* catalog) {
  return vaskmereRegisterPerTableModules(db, *static_cast<const ProllyHash*>(catalog));
}
