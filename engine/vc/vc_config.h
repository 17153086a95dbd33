// The configuration functions of the engine's SQL surface: vask_config (the author identity of the
// connection's commits), vask_version, vask_default_branch (the repository's default branch) and
// the internal function that ALTER TABLE ... ADD COLUMN calls to store a new column's default in
// every existing row.
#pragma once

#include "sqlite3.h"

// The engine's version text.
constexpr const char* kVaskmereVersionText = "v0.50.2";

void vaskmereConfigFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskmereVersionFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskmereDefaultBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskmereInternalMaterializeDefaultColumnFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
