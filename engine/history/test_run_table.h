// vask_test_run: runs the tests stored in main.vask_tests, all of them or those named (by test name,
// else by group) in up to 127 literal arguments, and shows one row per test with its status and
// message. Each test query runs as a nested statement of the reading statement, read-only.
#pragma once

#include "sqlite3.h"

// The registration row of vask_test_run (called after vask_tests').
int vaskmereTestRunRegister(sqlite3* db);
