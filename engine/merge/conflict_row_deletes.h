// Deleting rows of vask_conflicts_<table>: the row ids one statement deletes are gathered and the
// stored conflicts rewritten once when the statement ends (or, in autocommit, when its transaction
// commits), not once per row, which would cost a rewrite of the whole blob for every conflict.
#pragma once

#include "sqlite3.h"

// Makes the module's DELETE gather its row ids and gives it the transaction and savepoint methods
// that apply them: at the end of a statement that runs inside a transaction (its statement savepoint
// is released), at the commit of an autocommit statement, and never when the statement or its
// transaction is rolled back. A delete outside any transaction the engine reports, or in a
// transaction a lone SAVEPOINT opened (which the resolution commits), is applied at once.
void vaskmereGatherConflictRowDeletes(sqlite3_module* module);
