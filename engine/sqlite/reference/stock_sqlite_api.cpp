/*
 * Fills the same table from the reference library's prefixed functions.
 */
#include "stock_sqlite3.h"
#include "sqlite_api.h"

#define SQLITE_API_TABLE_NAME "stock"
#define SQLITE_API_GETTER stockSqliteApi
#include "sqlite_api_table.inc"
