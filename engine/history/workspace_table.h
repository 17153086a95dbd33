// vask_workspace_<table>: the uncommitted row changes of one table, staged ones (head commit to
// staged catalog) first, then unstaged ones (staged catalog to working set). An UPDATE of `staged`
// stages or unstages one row; a DELETE of an unstaged row discards its working change.
#pragma once

#include "sqlite3.h"

constexpr const char* kWorkspaceTablePrefix = "vask_workspace_";

const sqlite3_module* vaskmereWorkspaceModule();
