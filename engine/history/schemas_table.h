// vask_schemas: the views and triggers of the live database with their SQL, ordered by type and
// name, optionally narrowed by an equality on `type` or `name`.
#pragma once

#include "sqlite3.h"

// The registration row of vask_schemas.
int vaskmereSchemasRegister(sqlite3* db);
