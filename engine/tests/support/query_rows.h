// The rows of a query as text, the form most SQL-level tests compare with.
#pragma once

#include <string>
#include <vector>

#include "sqlite3.h"

// Every row of the query, values separated by '|', NULL as "NULL"; the single row
// "error: <message>" when preparing or stepping it fails.
std::vector<std::string> rowsOf(sqlite3* db, const std::string& sql);
