#include "history/head_table_registration.h"

#include "btree/catalog_switch.h"
#include "history/blame_table.h"
#include "history/workspace_table.h"
#include "vc/system_table.h"

const VaskmerePerTableModule* vaskmereHeadTableModules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {
      {kWorkspaceTablePrefix, vaskmereWorkspaceModule()},
      {kBlameTablePrefix, vaskmereBlameModule()},
  };
  *count = static_cast<int32_t>(sizeof kModules / sizeof kModules[0]);
  return kModules;
}

int vaskmereHeadTablesRegister(sqlite3* db) {
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  ProllyHash catalog{};
  int rc = vaskmereGetHeadCatalogHash(db, &catalog);
  if (rc != SQLITE_OK) return rc;
  int32_t count = 0;
  const VaskmerePerTableModule* modules = vaskmereHeadTableModules(&count);
  VaskmereSeenTables seen{};
  rc = atRegisterCatalogTables(db, catalog, &seen, modules, count, VaskmereModuleRegistration::kKeepRegistered);
  atSeenTableClear(&seen);
  return rc;
}
