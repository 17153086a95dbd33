// vask_ignore: the table-name patterns staging leaves out, kept in main.vask_ignore. Before that
// table exists the system table shows no rows, and its first write creates it.
#pragma once

#include "sqlite3.h"

// The registration row of vask_ignore.
int vaskmereIgnoreRegister(sqlite3* db);
