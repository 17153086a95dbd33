// The reading side of vask_ignore and vask_tests while their real tables do not exist: no rows.
// Once a real table exists the SQL engine finds it under the same name before the system table.
#pragma once

#include "sqlite3.h"

// An eponymous module that connects with `connect`, plans any scan at cost 10 for no rows, and
// reads nothing; the caller adds its writes.
sqlite3_module standInModule(decltype(sqlite3_module::xConnect) connect);
