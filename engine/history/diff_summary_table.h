// vask_diff_summary(from_ref, to_ref[, tbl]): for each table that differs between two revisions,
// whether it was added, dropped, renamed or modified and whether its data and its schema changed.
// A modified table's data counts as changed only for a real change, not for rows that merely take
// a new column layout; the walk stops at the first one.
#pragma once

#include "sqlite3.h"

const sqlite3_module* vaskmereDiffSummaryModule();
