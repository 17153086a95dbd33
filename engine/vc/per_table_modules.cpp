#include "vc/per_table_modules.h"

#include <array>

#include "vc/historical_tables.h"

namespace {

// History's per-table tables and those of merges and workspaces take their places here as they
// are built.
constexpr std::array<VaskmerePerTableModule, 0> kPerTableModules{};

}  // namespace

int vaskmereRegisterPerTableModules(sqlite3* db, const ProllyHash& catalog) {
  if (kPerTableModules.empty()) return SQLITE_OK;  // no catalog to read for nothing to register
  return vaskmereRegisterHistoricalTablesForCatalog(db, catalog, kPerTableModules.data(),
                                                    static_cast<int32_t>(kPerTableModules.size()));
}

int vaskmereRegisterPerTableModulesOfCatalog(sqlite3* db, void* catalog) {
  return vaskmereRegisterPerTableModules(db, *static_cast<const ProllyHash*>(catalog));
}
