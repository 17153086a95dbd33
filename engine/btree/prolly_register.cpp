#include "btree/prolly_register.h"

#include "btree/layer_hooks.h"
#include "objects/seed_commit.h"

namespace {

bool isOutOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

void vaskmereEngineFunc(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3* db = sqlite3_context_db_handle(context);
  Btree* main = db->nDb > 0 ? db->aDb[0].pBt : nullptr;
  bool stock = main != nullptr && main->pOps == &origBtreeVtOps;
  sqlite3_result_text(context, stock ? "orig" : "prolly", -1, SQLITE_STATIC);
}

}  // namespace

int prollyBtreeSeedIfNeeded(ProllyBtree* p) {
  ProllyHash commit{};
  int seeded = 0;
  VaskmereSessionAuthor author{p->session.authorName, p->session.authorEmail};
  int rc = vaskmereSeedStoreIfNeeded(&p->pStore->chunkStore, author, sessionBranchName(p), &commit, &seeded);
  p->seedPending = rc != SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  if (seeded) {
    p->session.head = commit;
    p->pStore->commitGeneration = nextCommitGeneration(p->pStore->commitGeneration);
    p->knownGeneration = p->pStore->commitGeneration;
  }
  return SQLITE_OK;
}

int registerVaskmereFunctions(sqlite3* db) {
  sqlite3_mutex_enter(sqlite3_db_mutex(db));
  // Ephemeral tables open while statements run, when SQLite refuses to replace a function: a
  // connection that has the function already keeps it.
  int rc = SQLITE_OK;
  if (sqlite3FindFunction(db, "vaskmere_engine", 0, SQLITE_UTF8, 0) == nullptr) {
    rc = sqlite3_create_function_v2(db, "vaskmere_engine", 0, SQLITE_UTF8, nullptr, vaskmereEngineFunc, nullptr,
                                    nullptr, nullptr);
  }
  sqlite3_mutex_leave(sqlite3_db_mutex(db));
  if (rc != SQLITE_OK || db->mallocFailed) return rc != SQLITE_OK ? rc : SQLITE_NOMEM;
  return vaskmereRegister(db);
}

int registerVaskmereFunctionsAfterOpen(sqlite3* db, Btree* opened) {
  int rc = registerVaskmereFunctions(db);
  if (rc != SQLITE_OK) {
    if (isOutOfMemory(rc)) return rc;
    sqlite3_log(rc, "vaskmere: registering the SQL functions failed");
  }
  if (opened->pOps != &prollyBtreeOps) return SQLITE_OK;
  ProllyBtree* p = prollyBtreeOf(opened);
  // SQLite opens its main database straight into aDb[0].pBt.
  bool attached = db->nDb > 0 && db->aDb[0].pBt != nullptr && db->aDb[0].pBt != opened;
  ChunkStore* chunks = &p->pStore->chunkStore;
  // An attached store was seeded by its open; a damaged or foreign file is not written at open.
  if (attached || p->session.readOnlyRevision || chunks->logDamaged || chunks->notAStore) return SQLITE_OK;
  rc = prollyBtreeSeedIfNeeded(p);
  if (rc == SQLITE_OK || isOutOfMemory(rc)) return rc;
  sqlite3_log(rc, "vaskmere: seeding the repository failed; the next write transaction tries again");
  return SQLITE_OK;
}
