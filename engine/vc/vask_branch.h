// Branches: vask_branch creates, force-resets, deletes, copies and renames them through the guarded
// refs transaction; active_branch() names the connection's current branch; the read-only tables
// vask_branches and vask_remote_branches list local and remote-tracking branches.
#pragma once

#include "sqlite3.h"

void vaskBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void activeBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_branch, active_branch and the two branch tables, in the surface's order.
int vaskmereBranchRegister(sqlite3* db);
