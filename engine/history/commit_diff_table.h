// vask_diff: for the staged and working changes and every commit reachable from the head (or one
// commit named by hash), the tables that changed and whether their data, their schema or both did.
// Commits are compared with their first parent as the breadth-first walk reaches them, so LIMIT
// stops the walk.
#pragma once

#include "sqlite3.h"

// The registration row of vask_diff.
int vaskmereDiffRegister(sqlite3* db);
