// vask_diff_stat(from_ref, to_ref[, tbl]): for each table that changed between two revisions, the
// rows and cells added, deleted, modified and unmodified, with the row and cell totals of both
// sides. Tables whose root and schema hashes agree are skipped unread, row totals come from the
// trees' subtree counts, and only the changed parts of the trees are walked.
#pragma once

#include "sqlite3.h"

// The registration row of vask_diff_stat and vask_diff_summary.
int vaskmereDiffStatRegister(sqlite3* db);
