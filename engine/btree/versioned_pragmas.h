/*
** The pragma opcodes of the virtual machine on a versioned database (vdbe.c calls these).
** C and C++: included by SQLite's unit.
*/
#ifndef VASKMERE_VERSIONED_PRAGMAS_H
#define VASKMERE_VERSIONED_PRAGMAS_H

#ifdef __cplusplus
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
#endif

/* Whether p is a versioned database (never for NULL). */
int vaskmereBtreeIsVersioned(Btree* p);

/* PRAGMA integrity_check on versioned p: every count register aCnt[0..nRoot) becomes 0 (versioned
** tables report no entry counts); while fewer than mxErr findings were made, each root's tree and
** then everything the repository references reach is read. *pnErr receives the findings and, when
** there are any, *pzErr the text "integrity check failed" (sqlite3_malloc). A non-zero result
** aborts the statement; *pzErr is then NULL. */
int vaskmereIntegrityCheckVersioned(Btree* p, const Pgno* aRoot, Mem* aCnt, int nRoot, int mxErr, int* pnErr,
                                    char** pzErr);

#ifdef __cplusplus
}
#endif

#endif
