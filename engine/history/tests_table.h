// vask_tests: stored test queries with their assertions, kept in main.vask_tests and run by
// vask_test_run. Before that table exists the system table shows no rows; its first write creates
// the table, and inserts are forwarded to it.
#pragma once

#include "sqlite3.h"

// The registration row of vask_tests followed by vask_test_run.
int vaskmereTestsRegister(sqlite3* db);
