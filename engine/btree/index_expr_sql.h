// An index's expression rendered back to SQL text, so that its value for a row written outside the
// SQL engine's statements can be computed in a private database (index_terms.h).
#pragma once

#include "btree/btree_ops.h"

// Appends the expression: arithmetic and concatenation as "(" left op right ")", unary minus as
// "-(" operand ")", COLLATE and unary plus as their operand, literals (strings quoted by %Q),
// columns as double-quoted names ("rowid" for the rowid) and function calls as name(args). 0 when
// the whole expression was appended; 1 for an absent expression or a construct it cannot render
// (what it appended stays in the builder).
int indexExprToSql(sqlite3_str* out, const Expr* expr, const Table* table);
