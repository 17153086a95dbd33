// vask_schema_diff(from_ref, to_ref[, table_name]) or vask_schema_diff('a..b'): the tables,
// indexes, views and triggers added, dropped, changed or renamed between two revisions, with their
// CREATE statements on both sides.
#pragma once

#include "sqlite3.h"

// The registration row of vask_schema_diff.
int vaskmereSchemaDiffRegister(sqlite3* db);
