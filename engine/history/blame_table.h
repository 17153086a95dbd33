// vask_blame_<table>: for every row of a table at the head commit, the commit that gave the row its
// present content, found by walking the first-parent line back from the head and comparing each
// commit's version of the table with its first parent's.
#pragma once

#include "sqlite3.h"

constexpr const char* kBlameTablePrefix = "vask_blame_";

const sqlite3_module* vaskmereBlameModule();
