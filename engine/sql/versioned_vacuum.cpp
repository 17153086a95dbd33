// VACUUM of a versioned database. Its file holds content-addressed chunks, not pages, so there is
// nothing to copy page by page: VACUUM drops the chunks no ref reaches, and VACUUM INTO writes a
// compacted copy of the chunk store. Both first prove that every stored CREATE statement still
// compiles, as the stock VACUUM does by rebuilding the schema, without copying any row.
#include <cstring>

#include "btree/catalog_switch.h"
#include "btree/open_sessions.h"
#include "btree/prolly_btree.h"
#include "gc/gc_run.h"
#include "gc/vacuum_into.h"

namespace {

// Runs every statement that query returns, as the stock VACUUM does: only texts beginning with
// "CRE" or "INS". The first failure's message goes to *errorMessage.
int runReturnedStatements(sqlite3* db, char** errorMessage, const char* query) {
  sqlite3_stmt* outer = nullptr;
  int rc = sqlite3_prepare_v2(db, query, -1, &outer, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(outer)) == SQLITE_ROW) {
    const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(outer, 0));
    if (sql == nullptr || (std::strncmp(sql, "CRE", 3) != 0 && std::strncmp(sql, "INS", 3) != 0)) {
      rc = SQLITE_OK;
      continue;
    }
    sqlite3_stmt* inner = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &inner, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(inner)) == SQLITE_ROW) {
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) sqlite3SetString(errorMessage, db, sqlite3_errmsg(db));
    sqlite3_finalize(inner);
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  if (rc != SQLITE_OK && *errorMessage == nullptr) sqlite3SetString(errorMessage, db, sqlite3_errmsg(db));
  sqlite3_finalize(outer);
  return rc;
}

// The connection settings of the stock VACUUM's copy, restored when the object goes.
class VacuumFlags {
 public:
  explicit VacuumFlags(sqlite3* db)
      : db_(db), flags_(db->flags), dbFlags_(db->mDbFlags), trace_(db->mTrace), changes_(db->nChange),
        totalChanges_(db->nTotalChange) {
    db->flags |= SQLITE_WriteSchema | SQLITE_IgnoreChecks | SQLITE_Comments | SQLITE_AttachCreate | SQLITE_AttachWrite;
    db->mDbFlags |= DBFLAG_PreferBuiltin | DBFLAG_Vacuum;
    db->flags &= ~static_cast<u64>(SQLITE_ForeignKeys | SQLITE_Defensive | SQLITE_CountRows);
    db->mTrace = 0;
  }
  ~VacuumFlags() {
    db_->flags = flags_;
    db_->mDbFlags = dbFlags_;
    db_->mTrace = trace_;
    db_->nChange = changes_;
    db_->nTotalChange = totalChanges_;
  }
  VacuumFlags(const VacuumFlags&) = delete;
  VacuumFlags& operator=(const VacuumFlags&) = delete;

 private:
  sqlite3* db_;
  u64 flags_;
  u32 dbFlags_;
  u8 trace_;
  i64 changes_;
  i64 totalChanges_;
};

// Attaches an empty in-memory scratch database under a random name and creates every table and
// index of the database's stored schema in it. Runs under the stock VACUUM's settings.
int createSchemaInScratch(sqlite3* db, int iDb, char** errorMessage, bool* attached) {
  VacuumFlags flags(db);
  u64 random = 0;
  sqlite3_randomness(sizeof random, &random);
  char scratch[42];
  sqlite3_snprintf(sizeof scratch, scratch, "vacuum_%016llx", static_cast<unsigned long long>(random));

  int databases = db->nDb;
  u32 openFlags = db->openFlags;
  db->openFlags = (openFlags & ~static_cast<u32>(SQLITE_OPEN_READONLY)) | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  char* attach = sqlite3_mprintf("ATTACH ':memory:' AS %s", scratch);
  int rc = attach == nullptr ? SQLITE_NOMEM : sqlite3_exec(db, attach, nullptr, nullptr, nullptr);
  sqlite3_free(attach);
  db->openFlags = openFlags;
  if (rc != SQLITE_OK) {
    sqlite3SetString(errorMessage, db, rc == SQLITE_NOMEM ? "out of memory" : sqlite3_errmsg(db));
    return rc;
  }
  *attached = true;

  const char* name = db->aDb[iDb].zDbSName;
  db->init.iDb = static_cast<u8>(databases);  // CREATE statements go into the scratch database
  char* tables = sqlite3_mprintf(
      "SELECT sql FROM \"%w\".sqlite_schema WHERE type='table'AND name<>'sqlite_sequence'"
      " AND coalesce(rootpage,1)>0",
      name);
  char* indexes = sqlite3_mprintf("SELECT sql FROM \"%w\".sqlite_schema WHERE type='index'", name);
  if (tables == nullptr || indexes == nullptr) {
    rc = SQLITE_NOMEM;
    sqlite3SetString(errorMessage, db, "out of memory");
  } else {
    rc = runReturnedStatements(db, errorMessage, tables);
    if (rc == SQLITE_OK) rc = runReturnedStatements(db, errorMessage, indexes);
  }
  sqlite3_free(tables);
  sqlite3_free(indexes);
  db->init.iDb = 0;
  return rc;
}

// Proves that every table and index of the stored schema can be created again; no row is copied.
// The scratch database is dropped without a DETACH statement, after the settings are back.
int dryRunSchema(sqlite3* db, int iDb, char** errorMessage) {
  int databases = db->nDb;
  bool attached = false;
  int rc = createSchemaInScratch(db, iDb, errorMessage, &attached);
  if (!attached) return rc;
  Db* copy = &db->aDb[databases];
  if (copy->pBt != nullptr) copy->pBt->pOps->Close(copy->pBt);
  copy->pBt = nullptr;
  copy->pSchema = nullptr;
  sqlite3ResetAllSchemasOfConnection(db);  // also drops the emptied slot
  return rc;
}

// The statement's message for a failed compaction or copy.
void setResultMessage(sqlite3* db, char** errorMessage, int rc, const char* calleeMessage) {
  const char* text;
  if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) {
    text = "out of memory";
  } else if (rc == SQLITE_FULL) {
    text = "database or disk is full";
  } else if ((rc & 0xff) == SQLITE_IOERR) {
    text = sqlite3ErrStr(rc);
  } else {
    text = calleeMessage != nullptr ? calleeMessage : sqlite3ErrStr(rc);
  }
  sqlite3SetString(errorMessage, db, text);
}

}  // namespace

extern "C" int vaskmereRunVacuum(char** pzErrMsg, sqlite3* db, int iDb, sqlite3_value* pOut) {
  int rc;
  if (pOut == nullptr && (db->flags & SQLITE_ResetDatabase) != 0) {
    rc = vaskmereVacuumResetCurrentBranch(db, iDb, pzErrMsg);
    if (rc != SQLITE_OK) return rc;
  } else {
    rc = dryRunSchema(db, iDb, pzErrMsg);
    if (rc != SQLITE_OK) return rc;
  }

  char* message = nullptr;
  if (pOut != nullptr) {
    if (sqlite3_value_type(pOut) != SQLITE_TEXT) {
      sqlite3SetString(pzErrMsg, db, "non-text filename");
      return SQLITE_ERROR;
    }
    const char* target = reinterpret_cast<const char*>(sqlite3_value_text(pOut));
    ProllyBtree* p = prollyBtreeOf(db->aDb[iDb].pBt);
    rc = gcVacuumStoreInto(db, &p->pStore->chunkStore, target, gcSeedOpenSessions, &message);
  } else if (iDb >= 0 && iDb < db->nDb && db->aDb[iDb].pBt != nullptr &&
             db->aDb[iDb].pBt->pOps == &prollyBtreeOps) {
    ProllyBtree* p = prollyBtreeOf(db->aDb[iDb].pBt);
    rc = vaskmereGcCompactStoreWithPhase(db, &p->pStore->chunkStore, gcSeedOpenSessions, &message);
  }
  if (rc != SQLITE_OK) setResultMessage(db, pzErrMsg, rc, message);
  sqlite3_free(message);
  return rc;
}
