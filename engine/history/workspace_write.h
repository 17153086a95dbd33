// The writes of vask_workspace_<table>: staging or unstaging one listed row (writing its working or
// head version into the staged catalog, with the table's indexes there kept in step), and
// discarding an unstaged row's working change. Both run inside the statement's write transaction,
// with savepoint levels brought up to date first, so ROLLBACK and ROLLBACK TO undo them.
#pragma once

#include "history/workspace_rows.h"
#include "vc/system_table.h"

// Writes the row's new version (stage) or old version (unstage) into the staged tree; a side
// without a row deletes the key. SQLITE_ERROR with a message on the table object when the main
// database is not versioned or has no commit, when the staged table's definition differs from that
// of the version the row is taken from, or when the staged table's indexes are not the working
// table's (the entries are built from the working definitions); SQLITE_NOTFOUND when the staged
// catalog lacks the table. Nothing is changed on failure.
int workspaceStageRow(VaskmerePerTableVtab* table, const WorkspaceRow& row, bool stage);

// Writes the staged version of an unstaged row back into the working table (deleting an added
// row). The refusals of staging but the index one (the working indexes are the ones written), the
// definitions compared being the staged and working ones.
int workspaceDiscardRow(VaskmerePerTableVtab* table, const WorkspaceRow& row);
