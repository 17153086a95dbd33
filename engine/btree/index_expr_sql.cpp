/*
 * Walks a parsed expression tree depth first and appends SQL text for each node to the caller's
 * string builder. Binary operators are looked up first, the other node kinds go through a switch,
 * and function arguments recurse back into the same walk. The first node without a rendering ends
 * the walk with 1, which each level passes up, so the caller must discard the partial text.
 */
#include "btree/index_expr_sql.h"

namespace {

const char* binaryOperator(int op) {
  switch (op) {
    case TK_PLUS:
      return "+";
    case TK_MINUS:
      return "-";
    case TK_STAR:
      return "*";
    case TK_SLASH:
      return "/";
    case TK_REM:
      return "%";
    case TK_CONCAT:
      return "||";
    default:
      return nullptr;
  }
}

int renderFunction(sqlite3_str* out, const Expr* expr, const Table* table) {
  sqlite3_str_appendf(out, "%s(", expr->u.zToken);
  const ExprList* arguments = ExprUseXList(expr) ? expr->x.pList : nullptr;
  for (int i = 0; arguments != nullptr && i < arguments->nExpr; i++) {
    if (i > 0) sqlite3_str_appendall(out, ",");
    if (indexExprToSql(out, arguments->a[i].pExpr, table) != 0) return 1;
  }
  sqlite3_str_appendall(out, ")");
  return 0;
}

}  // namespace

int indexExprToSql(sqlite3_str* out, const Expr* expr, const Table* table) {
  if (expr == nullptr) return 1;
  if (const char* op = binaryOperator(expr->op)) {
    // The tree holds grouping only in its shape, so each binary operator gets its own parentheses:
    // a*(b+c) comes out as ("a"*("b"+"c")).
    sqlite3_str_appendall(out, "(");
    if (indexExprToSql(out, expr->pLeft, table) != 0) return 1;
    sqlite3_str_appendall(out, op);
    if (indexExprToSql(out, expr->pRight, table) != 0) return 1;
    sqlite3_str_appendall(out, ")");
    return 0;
  }
  switch (expr->op) {
    case TK_COLLATE:
    case TK_UPLUS:
      return indexExprToSql(out, expr->pLeft, table);
    case TK_UMINUS:
      // The parenthesis keeps nested minus signs apart; two adjacent ones would start an SQL
      // comment.
      sqlite3_str_appendall(out, "-(");
      if (indexExprToSql(out, expr->pLeft, table) != 0) return 1;
      sqlite3_str_appendall(out, ")");
      return 0;
    case TK_STRING:
      sqlite3_str_appendf(out, "%Q", expr->u.zToken);
      return 0;
    case TK_NULL:
      sqlite3_str_appendall(out, "NULL");
      return 0;
    case TK_FLOAT:
      sqlite3_str_appendall(out, expr->u.zToken);
      return 0;
    case TK_INTEGER:
      // Such a node holds its number in the union itself, so zToken must not be read there.
      if (ExprHasProperty(expr, EP_IntValue)) {
        sqlite3_str_appendf(out, "%d", expr->u.iValue);
      } else {
        sqlite3_str_appendall(out, expr->u.zToken);
      }
      return 0;
    case TK_COLUMN:
      if (expr->iColumn < 0) {
        sqlite3_str_appendall(out, "rowid");
        return 0;
      }
      if (table == nullptr || expr->iColumn >= table->nCol) return 1;
      sqlite3_str_appendf(out, "\"%w\"", table->aCol[expr->iColumn].zCnName);
      return 0;
    case TK_FUNCTION:
      return renderFunction(out, expr, table);
    default:
      return 1;
  }
}
