// vask_rebase: moves the current branch's own commits onto an upstream.
//
//   vask_rebase('upstream')                   replays them all in one call
//   vask_rebase('-i' | '--interactive', 'upstream')  starts an interactive rebase (plan in vask_rebase)
//   vask_rebase('--continue') / vask_rebase('--abort')  finishes or gives up the interactive rebase
#pragma once

#include "sqlite3.h"

void vaskmereRebaseFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_rebase on the connection.
int vaskmereRebaseRegister(sqlite3* db);
