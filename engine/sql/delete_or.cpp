// A DELETE whose WHERE holds an OR may be planned as several index scans; deleting while those
// scans run would move the cursors of a versioned table under them, so such a DELETE collects
// its rows first unless at most one row qualifies.
#include "btree/btree_ops.h"

extern "C" int vaskmereExprContainsOr(const Expr* pExpr) {
  // Right operands by iteration, left ones by recursion: long AND/OR chains lean either way.
  for (const Expr* e = pExpr; e != nullptr; e = e->pRight) {
    if (e->op == TK_OR) return 1;
    // Function arguments, IN lists and subqueries hang off x, which is not entered.
    if (vaskmereExprContainsOr(e->pLeft)) return 1;
  }
  return 0;
}
