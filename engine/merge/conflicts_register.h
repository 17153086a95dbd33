// The conflict surface of a connection: vask_conflicts, vask_schema_conflicts, vask_conflicts_resolve
// and, for the tables of the head commit, vask_conflicts_<table>.
#pragma once

#include "sqlite3.h"

// One row of the engine's registration order (surface/vaskmere_register.cpp). Names the connection has
// already stay as they are.
int vaskmereConflictsRegister(sqlite3* db);
