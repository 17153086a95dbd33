#include "vc/vaskmere_register.h"

int vaskmereRegister(sqlite3* db) {
  (void)db;
  return SQLITE_OK;
}
