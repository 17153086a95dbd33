// The constraint-violation system tables:
// - vask_constraint_violations_<table>, one per user table: a row per recorded violation with its
//   type, the offending row's values and its JSON description. Deleting a row drops that
//   violation (the stored set is rewritten without it; the table's entry goes with its last row).
// - vask_constraint_violations: a row per table with recorded violations and their number.
#pragma once

#include "sqlite3.h"
#include "vc/historical_tables.h"

// The module of vask_constraint_violations_<table>: usable by its registered name and by CREATE
// VIRTUAL TABLE.
const sqlite3_module* vaskmereViolationRowsModule();

// The eponymous module of vask_constraint_violations.
const sqlite3_module* vaskmereViolationsModule();

// The per-table list holding vask_constraint_violations_<table>.
const VaskmerePerTableModule* vaskmereViolationTableModules(int32_t* count);

// Registers vask_constraint_violations, vask_verify_constraints and the per-table tables of the
// head commit: one row of the engine's registration order. Names the connection has stay.
int vaskmereConstraintViolationsRegister(sqlite3* db);
