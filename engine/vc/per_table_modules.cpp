/*
 * Builds one list of per-table virtual-table modules, history's first and the conflict rows last,
 * and registers it for the tables of a given catalog.
 */
#include "vc/per_table_modules.h"

#include <algorithm>
#include <cassert>
#include <array>

#include "history/table_registration.h"
#include "merge/conflict_tables.h"
#include "vc/historical_tables.h"

namespace {

// History's per-table tables and the conflict tables; those of workspaces and blame join this list
// as they are built.
constexpr int32_t kMaxModules = 8;

// The list is built on the first call and kept in a static, so the returned pointer stays valid
// for later calls.
const VaskmerePerTableModule* perTableModules(int32_t* count) {
  static const auto list = [] {
    std::array<VaskmerePerTableModule, kMaxModules> modules{};
    int32_t historyCount = 0;
    const VaskmerePerTableModule* history = vaskmereHistoryTableModules(&historyCount);
    // Strictly less, to keep a slot for the conflict module: of 8 slots, history may use 7.
    assert(historyCount < kMaxModules);
    std::copy(history, history + historyCount, modules.begin());
    modules[static_cast<size_t>(historyCount)] = {"vask_conflicts_", vaskmereConflictRowsModule()};
    return std::make_pair(modules, historyCount + 1);
  }();
  *count = list.second;
  return list.first.data();
}

}  // namespace

int vaskmereRegisterPerTableModules(sqlite3* db, const ProllyHash& catalog) {
  int32_t count = 0;
  const VaskmerePerTableModule* modules = perTableModules(&count);
  return vaskmereRegisterHistoricalTablesForCatalog(db, catalog, modules, count);
}

int vaskmereRegisterPerTableModulesOfCatalog(sqlite3* db, void* catalog) {
  // The context must point to a ProllyHash that lives through the call.
  return vaskmereRegisterPerTableModules(db, *static_cast<const ProllyHash*>(catalog));
}
