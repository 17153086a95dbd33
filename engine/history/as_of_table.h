// vask_at_<table>: the table as one revision holds it (`vask_at_notes('HEAD~2')`), in key order,
// decoded with that revision's definition under the current column names. A branch name reads the
// branch's saved working set where it was saved against the branch's current head.
#pragma once

#include "sqlite3.h"

constexpr const char* kAsOfTablePrefix = "vask_at_";

const sqlite3_module* vaskmereAsOfModule();
