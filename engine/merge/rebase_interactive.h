// The interactive rebase, three calls of vask_rebase: '-i' with an upstream writes the plan table
// main.vask_rebase and leaves the session on the working branch; '--continue' replays the edited
// plan there and moves the rebased branch; '--abort' gives the rebase up. Each sets the SQL
// function's result: a success text, or an error text and code.
#pragma once

#include "sqlite3.h"

void vaskmereRebaseInteractiveStart(sqlite3_context* context, sqlite3* db, const char* upstream);
void vaskmereRebaseInteractiveContinue(sqlite3_context* context, sqlite3* db);
void vaskmereRebaseInteractiveAbort(sqlite3_context* context, sqlite3* db);
