// vask_cherry_pick and vask_revert: one commit's change, or its inverse, replayed onto the current
// branch and committed with the head as the only parent.
//
//   vask_cherry_pick(commit)   vask_cherry_pick('--abort')   vask_revert(commit)
#pragma once

#include "sqlite3.h"

void vaskmereCherryPickFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskmereRevertFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
