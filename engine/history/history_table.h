// vask_history_<table>: every row the table held in every commit reachable from a start commit
// (the head unless start_ref or commit_hash names another), with the commit's hash, committer and
// date. Commits come breadth first, each once; rows in key order within a commit. Equality and IN
// conditions on key columns read each commit's version at those keys instead of in full.
#pragma once

#include "sqlite3.h"

constexpr const char* kHistoryTablePrefix = "vask_history_";

const sqlite3_module* vaskmereHistoryModule();
