#include "vc/sql_registration.h"

#include "btree/btree_ops.h"
#include "objects/hash_text.h"
#include "vc/vc_config.h"

namespace {

constexpr int kProcedureFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;

// Leaves the connection's mutex with its allocation failure turned into SQLITE_NOMEM.
int leaveWith(sqlite3* db, int rc) {
  if (rc == SQLITE_OK && db->mallocFailed) rc = SQLITE_NOMEM;
  sqlite3_mutex_leave(db->mutex);
  return rc;
}

// Only SQL the engine generates itself may call the function: elsewhere it is missing.
int markInternal(sqlite3* db, const char* name, int argumentCount) {
  sqlite3_mutex_enter(db->mutex);
  FuncDef* definition = sqlite3FindFunction(db, name, argumentCount, SQLITE_UTF8, 0);
  if (definition != nullptr) definition->funcFlags |= SQLITE_FUNC_INTERNAL;
  return leaveWith(db, definition != nullptr ? SQLITE_OK : SQLITE_ERROR);
}

}  // namespace

// Every open of the connection registers again (attached and temporary databases too, sometimes
// while statements run). Replacing a registration expires every prepared statement, is refused
// while statements run, and would take a name back from whoever registered it since: a name the
// connection already has is kept.
int vaskmereRegisterFunction(sqlite3* db, const char* name, int argumentCount, int flags, void* userData,
                             void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  sqlite3_mutex_enter(db->mutex);
  const FuncDef* existing = sqlite3FindFunction(db, name, argumentCount, SQLITE_UTF8, 0);
  if (existing != nullptr && existing->nArg == argumentCount) return leaveWith(db, SQLITE_OK);
  const int rc =
      sqlite3_create_function_v2(db, name, argumentCount, flags, userData, function, nullptr, nullptr, nullptr);
  return leaveWith(db, rc);
}

int vaskmereRegisterModule(sqlite3* db, const char* name, const sqlite3_module* module) {
  sqlite3_mutex_enter(db->mutex);
  if (sqlite3HashFind(&db->aModule, name) != nullptr) return leaveWith(db, SQLITE_OK);
  return leaveWith(db, sqlite3_create_module_v2(db, name, module, nullptr, nullptr));
}

int vaskmereConfigRegister(sqlite3* db) {
  constexpr const char* kMaterialize = "vaskmere_internal_materialize_default_column";
  int rc = vaskmereRegisterFunction(db, "vask_config", -1, kProcedureFlags, nullptr, vaskmereConfigFunc);
  if (rc == SQLITE_OK) rc = vaskmereRegisterFunction(db, "vask_version", 0, SQLITE_UTF8, nullptr, vaskmereVersionFunc);
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_default_branch", -1, kProcedureFlags, nullptr, vaskmereDefaultBranchFunc);
  }
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, kMaterialize, 3, kProcedureFlags, nullptr,
                                  vaskmereInternalMaterializeDefaultColumnFunc);
  }
  return rc == SQLITE_OK ? markInternal(db, kMaterialize, 3) : rc;
}

void vaskmereRegisterAfterDurableCommit(sqlite3* db, const ProllyHash& commit, int (*registration)(sqlite3*, void*),
                                        void* context) {
  const int rc = registration(db, context);
  if (rc == SQLITE_OK) return;
  char hash[kHashTextLength + 1];
  vaskmereHashToHex(commit, hash);
  sqlite3_log(rc, "vaskmere: registering the tables of commit %s failed; the commit stands", hash);
}
