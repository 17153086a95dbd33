/* A user of the installed engine: opens a database, writes and reads a row, prints the version. */
#include <stdio.h>
#include <string.h>
#include "vaskmere.h"

int main(void) {
  sqlite3* db = 0;
  sqlite3_stmt* stmt = 0;
  int ok = sqlite3_open(":memory:", &db) == SQLITE_OK
        && sqlite3_exec(db, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('hello')", 0, 0, 0) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT x FROM t", -1, &stmt, 0) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW
        && strcmp((const char*)sqlite3_column_text(stmt, 0), "hello") == 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  printf("%s %s\n", sqlite3_libversion(), ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
