/*
 * Keeps the list of modules bound to the head commit and registers them on a connection, so an
 * entry added to kModules reaches both the registration here and other users of the list.
 */
#include "history/head_table_registration.h"

#include "history/blame_table.h"
#include "history/workspace_table.h"
#include "vc/historical_tables.h"
#include "vc/system_table.h"

const VaskmerePerTableModule* vaskmereHeadTableModules(int32_t* count) {
  // Static, so the returned pointer outlives the call.
  static const VaskmerePerTableModule kModules[] = {
      {kWorkspaceTablePrefix, vaskmereWorkspaceModule()},
      {kBlameTablePrefix, vaskmereBlameModule()},
  };
  *count = static_cast<int32_t>(sizeof kModules / sizeof kModules[0]);
  return kModules;
}

int vaskmereHeadTablesRegister(sqlite3* db) {
  int32_t count = 0;
  const VaskmerePerTableModule* modules = vaskmereHeadTableModules(&count);
  return vaskmereRegisterHeadCommitTables(db, modules, count);
}
