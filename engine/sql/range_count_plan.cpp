// Planning `SELECT count(*) FROM t WHERE x BETWEEN lo AND hi`, where x is the rowid or the first
// column of a usable index, as one OP_CountRange or OP_CountIndexRange instead of a loop over the
// rows. A versioned table answers such a count from its subtree counts; a stock file counts by
// seeking and stepping, so the shape is planned whatever the storage. Any condition that fails
// leaves the stock plan.
extern "C" {
#include "sqlite3.h"
#include "sqliteInt.h"
}

namespace {

// Removes COLLATE and unary plus operators from the top.
const Expr* skipCollateAndPlus(const Expr* e) {
  while (e != nullptr && (e->op == TK_COLLATE || e->op == TK_UPLUS)) e = e->pLeft;
  return e;
}

// Aggregate analysis rewrites column references to TK_AGG_COLUMN, so a column may arrive here in
// either form.
bool isColumnNode(const Expr* e) { return e->op == TK_COLUMN || e->op == TK_AGG_COLUMN; }

bool isPlainColumnOf(const Expr* e, const Table* pTab) {
  // y is a union: under EP_WinFunc or EP_Subrtn it holds something other than a table pointer, and
  // a match would mean nothing.
  return isColumnNode(e) && e->y.pTab == pTab && !ExprHasProperty(e, EP_WinFunc | EP_Subrtn);
}

// The column number (-1 for the rowid) of a reference to the table, -2 for anything else.
int exprColumnOfTable(const Expr* expr, const Table* pTab) {
  const Expr* e = skipCollateAndPlus(expr);
  if (e == nullptr || !isPlainColumnOf(e, pTab)) return -2;
  return e->iColumn;
}

// Accepts the rowid in both forms, a negative column number or the INTEGER PRIMARY KEY column that
// iPKey names.
bool exprIsRowidOfTable(const Expr* expr, const Table* pTab) {
  const Expr* e = skipCollateAndPlus(expr);
  if (e == nullptr || e->op != TK_COLUMN || !isPlainColumnOf(e, pTab)) return false;
  return e->iColumn < 0 || e->iColumn == pTab->iPKey;
}

bool columnIsNotNull(const Table* pTab, int iColumn) { return pTab->aCol[iColumn].notNull != OE_None; }

// True when the expression can never be NULL.
bool exprIsKnownNotNullForTable(const Expr* expr, const Table* pTab) {
  const Expr* e = skipCollateAndPlus(expr);
  if (e == nullptr) return false;
  const Expr* inner = e;
  while (inner->op == TK_UPLUS || inner->op == TK_UMINUS) inner = inner->pLeft;
  // An expression already computed into a register keeps its former operator in op2.
  const int op = inner->op == TK_REGISTER ? inner->op2 : inner->op;
  if (op == TK_INTEGER || op == TK_FLOAT || op == TK_STRING || op == TK_BLOB) return true;
  if (inner->op == TK_COLUMN && !ExprHasProperty(inner, EP_CanBeNull) && inner->y.pTab != nullptr) {
    const Table* named = inner->y.pTab;
    if (inner->iColumn < 0 || named->nCol == 0 || inner->iColumn >= named->nCol ||
        columnIsNotNull(named, inner->iColumn)) {
      return true;
    }
  }
  // This second test looks at e, not inner: it also takes TK_AGG_COLUMN, while a column behind a
  // unary minus fails here.
  if (!isPlainColumnOf(e, pTab)) return false;
  if (e->iColumn < 0 || e->iColumn == pTab->iPKey) return true;
  if (e->iColumn >= pTab->nCol) return false;
  return columnIsNotNull(pTab, e->iColumn);
}

// The entries between the two keys must be exactly the matching rows, in one ascending run. A
// partial index lacks rows, a descending first column puts the high key first, and another
// collation would let other text into the range. Further key columns do no harm, since only the
// first is compared: an index on (x, y) serves a range on x.
bool indexQualifies(const Index* pIdx, int iColumn, const char* zColl) {
  return pIdx->pPartIdxWhere == nullptr && !pIdx->bUnordered && pIdx->nKeyCol >= 1 &&
         pIdx->aiColumn[0] == iColumn && (pIdx->aSortOrder == nullptr || pIdx->aSortOrder[0] == 0) &&
         sqlite3StrICmp(pIdx->azColl[0], zColl) == 0;
}

Index* findSingleColumnIndex(const SrcItem* pItem, const Table* pTab, int iColumn, const char* zColl) {
  if (pItem->fg.notIndexed) return nullptr;
  // INDEXED BY binds the choice: when the named index does not qualify, no other is tried.
  if (pItem->fg.isIndexedBy) {
    Index* pIdx = pItem->u2.pIBIndex;
    return pIdx != nullptr && indexQualifies(pIdx, iColumn, zColl) ? pIdx : nullptr;
  }
  for (Index* pIdx = pTab->pIndex; pIdx != nullptr; pIdx = pIdx->pNext) {
    if (indexQualifies(pIdx, iColumn, zColl)) return pIdx;
  }
  return nullptr;
}

// The conditions both shapes share. On success *ppCount is the count() call and *ppBetween the
// BETWEEN of the WHERE clause.
bool isCountOfBetween(const Select* p, const AggInfo* pAggInfo, Expr** ppCount, Expr** ppBetween) {
  Expr* pWhere = p->pWhere;
  // The BETWEEN must be the whole WHERE clause, its two bounds in x.pList. With x BETWEEN 1 AND 5
  // AND y = 2 the top node is TK_AND, and the stock plan stays.
  if (pWhere == nullptr || pWhere->op != TK_BETWEEN || !ExprUseXList(pWhere) || pWhere->x.pList == nullptr ||
      pWhere->x.pList->nExpr != 2) {
    return false;
  }
  if (p->pEList->nExpr != 1 || p->pSrc->nSrc != 1 || p->pSrc->a[0].fg.isSubquery) return false;
  if (pAggInfo->nFunc != 1 || p->pHaving != nullptr) return false;
  const Table* pTab = p->pSrc->a[0].pSTab;
  if (pTab == nullptr || !IsOrdinaryTable(pTab)) return false;
  Expr* pCount = p->pEList->a[0].pExpr;
  // The result must be the bare call: count(*) + 1 has an addition on top and is left alone.
  if (pCount->op != TK_AGG_FUNCTION || pCount->pAggInfo != pAggInfo) return false;
  const FuncDef* pFunc = pAggInfo->aFunc[0].pFunc;
  if (pFunc == nullptr) return false;
  // SQLite sets the flag on count without an argument only, so count(x) is recognised by its name.
  if ((pFunc->funcFlags & SQLITE_FUNC_COUNT) == 0 && sqlite3StrICmp(pFunc->zName, "count") != 0) return false;
  if (ExprHasProperty(pCount, EP_Distinct | EP_WinFunc)) return false;
  *ppCount = pCount;
  *ppBetween = pWhere;
  return true;
}

// The argument of the count() call, or null for count(*) and count().
const Expr* countArgument(const Expr* pCount) {
  const ExprList* pArgs = ExprUseXList(pCount) ? pCount->x.pList : nullptr;
  return pArgs != nullptr && pArgs->nExpr > 0 ? pArgs->a[0].pExpr : nullptr;
}

Table* isSimpleRowidRangeCount(const Select* p, const AggInfo* pAggInfo, Expr** ppLo, Expr** ppHi) {
  Expr* pCount = nullptr;
  Expr* pBetween = nullptr;
  if (!isCountOfBetween(p, pAggInfo, &pCount, &pBetween)) return nullptr;
  Table* pTab = p->pSrc->a[0].pSTab;
  if (!HasRowid(pTab) || !exprIsRowidOfTable(pBetween->pLeft, pTab)) return nullptr;
  Expr* pLo = pBetween->x.pList->a[0].pExpr;
  Expr* pHi = pBetween->x.pList->a[1].pExpr;
  int value = 0;
  // Only the answer matters, value is discarded. At run time vaskmereCountRange reads both bounds
  // as integers and reports 0 for any other type, so a bound such as 1.5 must be turned away here.
  if (!sqlite3ExprIsInteger(pLo, &value, nullptr, 0) || !sqlite3ExprIsInteger(pHi, &value, nullptr, 0)) return nullptr;
  const Expr* pArg = countArgument(pCount);
  // count(x) skips NULLs while the range operation counts every row, so the two agree only when x
  // cannot be NULL.
  if (pArg != nullptr && !exprIsKnownNotNullForTable(pArg, pTab)) return nullptr;
  *ppLo = pLo;
  *ppHi = pHi;
  return pTab;
}

const char* comparisonCollation(Parse* pParse, const Expr* pLeft, const Expr* pRight) {
  const CollSeq* pColl = sqlite3BinaryCompareCollSeq(pParse, pLeft, pRight);
  if (pColl == nullptr) pColl = pParse->db->pDfltColl;
  return pColl->zName;
}

Index* isSimpleIndexRangeCount(const Select* p, const AggInfo* pAggInfo, Expr** ppLo, Expr** ppHi, Table** ppTab,
                               Parse* pParse) {
  Expr* pCount = nullptr;
  Expr* pBetween = nullptr;
  if (!isCountOfBetween(p, pAggInfo, &pCount, &pBetween)) return nullptr;
  const SrcItem* pItem = &p->pSrc->a[0];
  Table* pTab = pItem->pSTab;
  const Expr* pOperand = pBetween->pLeft;
  // The operand is tested before anything is stripped, so +x BETWEEN 1 AND 5 does not use the
  // index.
  if (!isColumnNode(pOperand)) return nullptr;
  const int iColumn = exprColumnOfTable(pOperand, pTab);
  // Drops the rowid (-1) as well as foreign expressions (-2); the rowid has its own shape.
  if (iColumn < 0) return nullptr;
  Expr* pLo = pBetween->x.pList->a[0].pExpr;
  Expr* pHi = pBetween->x.pList->a[1].pExpr;
  // The bounds are evaluated once, before any entry is read, so they may not depend on a row.
  if (!sqlite3ExprIsConstant(pParse, pLo) || !sqlite3ExprIsConstant(pParse, pHi)) return nullptr;
  const char* zColl = comparisonCollation(pParse, pOperand, pLo);
  if (sqlite3StrICmp(zColl, comparisonCollation(pParse, pOperand, pHi)) != 0) return nullptr;
  Index* pIdx = findSingleColumnIndex(pItem, pTab, iColumn, zColl);
  if (pIdx == nullptr) return nullptr;
  const Expr* pArg = countArgument(pCount);
  // Counting the range column itself needs no NOT NULL: a NULL fails the BETWEEN. Of the values
  // NULL, 3 and 7, BETWEEN 1 AND 5 leaves just the 3.
  if (pArg != nullptr && exprColumnOfTable(pArg, pTab) != iColumn && !exprIsKnownNotNullForTable(pArg, pTab)) {
    return nullptr;
  }
  *ppLo = pLo;
  *ppHi = pHi;
  *ppTab = pTab;
  return pIdx;
}

}  // namespace

extern "C" int vaskmereFindRangeCount(Parse* pParse, Select* p, AggInfo* pAggInfo, VaskmereRangeCount* pShape) {
  *pShape = VaskmereRangeCount{};
  // Both finders write their outputs only on success, so a failed index attempt leaves the shape
  // empty for the rowid attempt. Afterwards pTab tells whether a shape was found, and pIdx which
  // one.
  pShape->pIdx = isSimpleIndexRangeCount(p, pAggInfo, &pShape->pLo, &pShape->pHi, &pShape->pTab, pParse);
  if (pShape->pIdx == nullptr) pShape->pTab = isSimpleRowidRangeCount(p, pAggInfo, &pShape->pLo, &pShape->pHi);
  return pShape->pTab != nullptr;
}

extern "C" void vaskmereCodeRangeCount(Parse* pParse, const VaskmereRangeCount* pShape, int regCount) {
  sqlite3* db = pParse->db;
  Vdbe* v = pParse->pVdbe;
  Table* pTab = pShape->pTab;
  Index* pIdx = pShape->pIdx;
  const int iDb = sqlite3SchemaToIndex(db, pTab->pSchema);
  const int iCsr = pParse->nTab++;
  sqlite3CodeVerifySchema(pParse, iDb);
  sqlite3TableLock(pParse, iDb, pTab->tnum, 0, pTab->zName);
  if (pIdx != nullptr) {
    sqlite3VdbeAddOp3(v, OP_OpenRead, iCsr, static_cast<int>(pIdx->tnum), iDb);
    sqlite3VdbeSetP4KeyInfo(pParse, pIdx);
  } else {
    sqlite3VdbeAddOp4Int(v, OP_OpenRead, iCsr, static_cast<int>(pTab->tnum), iDb, 1);
  }
  // The bounds need adjacent registers, low then high, because the run-time side finds the high
  // key right after the low one.
  const int r = sqlite3GetTempRange(pParse, 2);
  sqlite3ExprCode(pParse, pShape->pLo, r);
  sqlite3ExprCode(pParse, pShape->pHi, r + 1);
  if (pIdx != nullptr) {
    // Both bounds take the affinity of the first index column, so that they compare like the
    // stored values. For an index on (x INTEGER, y TEXT) the string starts with "DB" and
    // bothBounds becomes "DD", turning the text '5' into the integer 5.
    const char* zAff = sqlite3IndexAffinityStr(db, pIdx);
    if (zAff != nullptr) {
      const char bothBounds[3] = {zAff[0], zAff[0], 0};
      sqlite3VdbeAddOp4(v, OP_Affinity, r, 2, 0, bothBounds, 2);
    }
    // The final 1 is the number of fields in each key.
    sqlite3VdbeAddOp4Int(v, OP_CountIndexRange, iCsr, regCount, r, 1);
  } else {
    sqlite3VdbeAddOp3(v, OP_CountRange, iCsr, regCount, r);
  }
  sqlite3ReleaseTempRange(pParse, r, 2);
  sqlite3VdbeAddOp1(v, OP_Close, iCsr);
#ifndef SQLITE_OMIT_EXPLAIN
  // The value 2 means EXPLAIN QUERY PLAN, which gets a line worded like an ordinary search.
  if (pParse->explain == 2) {
    if (pIdx != nullptr) {
      sqlite3VdbeExplain(pParse, 0, "SEARCH %s USING COVERING INDEX %s", pTab->zName, pIdx->zName);
    } else {
      sqlite3VdbeExplain(pParse, 0, "SEARCH %s USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)", pTab->zName);
    }
  }
#endif
}
