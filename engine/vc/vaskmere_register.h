// Registration of the engine's version-control SQL surface on a connection, after every open.
#pragma once

#include "sqlite3.h"

// Registers the version-control SQL functions and system tables; the first error. The procedures
// do not exist yet, so there is nothing to register.
int vaskmereRegister(sqlite3* db);
