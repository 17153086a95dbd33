// vask_docs: named documents kept in main.vask_docs. Before that table exists the system table
// shows the built-in guide; the first write creates the table holding the guide and applies the
// write to it. The SQL engine keeps answering the name with this system table after the real table
// exists, so reads and writes reach the real table through statements prepared without virtual
// tables.
#pragma once

#include "sqlite3.h"

// The registration row of vask_docs.
int vaskmereDocsRegister(sqlite3* db);
