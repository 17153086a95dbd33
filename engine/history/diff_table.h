// vask_diff_<table>: the row changes of one table between two revisions (from_ref with a ".." or
// "..." range, or from_commit and to_commit), of one commit against its first parent (to_commit),
// of the working set against the head (to_commit = 'WORKING'), or along the whole history from the
// head, the uncommitted changes first.
#pragma once

#include "sqlite3.h"

constexpr const char* kDiffTablePrefix = "vask_diff_";

const sqlite3_module* vaskmereDiffTableModule();
