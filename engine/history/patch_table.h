// vask_patch: the SQL statements that turn a plain copy of one revision into another, in order:
// view drops, then per table (by name) its schema statements and row statements, then trigger
// creates, then view creates. Arguments: (from, to[, table]), ('from..to'[, table]) or
// ('from...to'[, table]), the last comparing the merge base with `to`.
#pragma once

#include "sqlite3.h"

// The registration row of vask_patch.
int vaskmerePatchRegister(sqlite3* db);
