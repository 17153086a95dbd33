#include "vc/vaskmere_register.h"

#include "gc/gc_sql.h"

int vaskmereRegister(sqlite3* db) {
  return vaskmereRegisterGc(db);
}
