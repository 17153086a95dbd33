// vask_branches (one row per local branch, with its head commit's author, date and message and
// whether it holds uncommitted work) and vask_remote_branches (one row per remote-tracking branch,
// named "remotes/<remote>/<branch>"). Both read a snapshot taken when the scan starts; an equality
// on name reads one branch.
#pragma once

#include "sqlite3.h"

extern const sqlite3_module vaskmereBranchesModule;
extern const sqlite3_module vaskmereRemoteBranchesModule;
