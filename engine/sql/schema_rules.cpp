// Table rules of versioned databases and of the engine's system tables, called from SQLite's
// parser and schema code.
#include "sql/database_kind.h"

namespace {

constexpr const char* kMaterializeFunction = "vaskmere_internal_materialize_default_column";

bool isMainSchema(sqlite3* db, const Schema* schema) { return db->nDb > 0 && schema == db->aDb[0].pSchema; }

// A virtual table of one of the engine's modules ("vask_..." as module name).
bool isSystemTable(const Table* table) {
  return IsVirtual(table) && table->u.vtab.nArg > 0 && table->u.vtab.azArg[0] != nullptr &&
         sqlite3StrNICmp(table->u.vtab.azArg[0], "vask_", 5) == 0;
}

}  // namespace

// The real table vask_docs of main holds the docs system table's rows; user SQL naming it reaches
// the system table, which reads its rows with SQLITE_PREPARE_NO_VTAB.
extern "C" Table* vaskmereSystemTableFor(Parse* pParse, Table* pFound, const char* zName) {
  sqlite3* db = pParse->db;
  if (!isMainSchema(db, pFound->pSchema) || sqlite3StrICmp(zName, "vask_docs") != 0) return nullptr;
  if ((pParse->prepFlags & SQLITE_PREPARE_NO_VTAB) != 0 || db->init.busy) return nullptr;
  auto* module = static_cast<Module*>(sqlite3HashFind(&db->aModule, "vask_docs"));
  if (module == nullptr || !sqlite3VtabEponymousTableInit(pParse, module)) return nullptr;
  return module->pEpoTab;
}

extern "C" int vaskmereSystemTableOutsideMain(Parse* pParse, const SrcItem* pFrom, const Table* pTab) {
  if (!isSystemTable(pTab)) return 0;
  sqlite3* db = pParse->db;
  const char* database = nullptr;
  if (pFrom->fg.fixedSchema) {
    int iDb = sqlite3SchemaToIndex(db, pFrom->u4.pSchema);
    if (iDb >= 0 && iDb < db->nDb) database = db->aDb[iDb].zDbSName;
  } else if (!pFrom->fg.isSubquery) {
    database = pFrom->u4.zDatabase;
  }
  if (database == nullptr || sqlite3StrICmp(database, "main") == 0) return 0;
  sqlite3ErrorMsg(pParse, "%s is only available in the main database", pTab->zName);
  return 1;
}

// A versioned database stores every table whose primary key is not the rowid in key order, like
// a WITHOUT ROWID table; its rowid stays visible and reads as a synthetic value.
extern "C" int vaskmereImplicitWithoutRowid(Parse* pParse, const Table* p) {
  sqlite3* db = pParse->db;
  if (!IsOrdinaryTable(p) || IN_DECLARE_VTAB) return 0;
  int iDb = sqlite3SchemaToIndex(db, p->pSchema);
  if (iDb == 1 || iDb < 0 || iDb >= db->nDb || !isVersionedBtree(db->aDb[iDb].pBt)) return 0;
  if (sqlite3StrNICmp(p->zName, "sqlite_", 7) == 0) return 0;
  if ((p->tabFlags & TF_HasPrimaryKey) == 0 || p->iPKey >= 0) return 0;
  const Index* pk = sqlite3PrimaryKeyIndex(const_cast<Table*>(p));
  if (pk != nullptr && pk->nKeyCol == 1 && pk->aiColumn[0] >= 0 &&
      sqlite3StrICmp(p->aCol[pk->aiColumn[0]].zCnName, "rowid") == 0) {
    return 0;
  }
  return 1;
}

// The schema lists the primary-key index of a converted table, rooted at the table's own tree.
extern "C" void vaskmereAddPkIndexSchemaRow(Parse* pParse, Table* p, int iDb) {
  const Index* pk = sqlite3PrimaryKeyIndex(p);
  if (pk == nullptr) return;
  sqlite3NestedParse(pParse, "INSERT INTO %Q.sqlite_master VALUES('index',%Q,%Q,#%d,NULL)",
                     pParse->db->aDb[iDb].zDbSName, pk->zName, p->zName, pParse->u1.cr.regRoot);
}

// ADD COLUMN with a default stores the default in every existing row, so that versioned rows
// written before and after the change read alike in diffs and merges.
extern "C" void vaskmereMaterializeAddedColumn(Parse* pParse, const char* zDb, const char* zTab, const Column* pCol,
                                                const Expr* pDflt) {
  sqlite3* db = pParse->db;
  if (pDflt == nullptr || (pCol->colFlags & COLFLAG_GENERATED) != 0) return;
  FuncDef* function = sqlite3FindFunction(db, kMaterializeFunction, 3, ENC(db), 0);
  Vdbe* v = sqlite3GetVdbe(pParse);
  if (function == nullptr || v == nullptr) return;
  int reg = sqlite3GetTempRange(pParse, 4);
  sqlite3VdbeLoadString(v, reg, zDb);
  sqlite3VdbeLoadString(v, reg + 1, zTab);
  sqlite3VdbeLoadString(v, reg + 2, pCol->zCnName);
  sqlite3VdbeAddFunctionCall(pParse, 0, reg, reg + 3, 3, function, 0);
  sqlite3ReleaseTempRange(pParse, reg, 4);
}
