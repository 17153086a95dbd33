/*
 * Fills the call table from the engine's own SQLite library.
 */
#include "sqlite3.h"
#include "sqlite_api.h"

#define SQLITE_API_TABLE_NAME "vaskmere"
#define SQLITE_API_GETTER engineSqliteApi
#include "sqlite_api_table.inc"
