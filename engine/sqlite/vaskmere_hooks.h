/*
** The engine functions that SQLite's own sources call. Every change the engine makes inside an
** SQLite function is a small insert calling one function declared here; the logic lives in
** engine code. Included by sqliteInt.h right after btree.h, so it sees SQLite's types.
*/
#ifndef VASKMERE_HOOKS_H
#define VASKMERE_HOOKS_H

/* The stock btree inside a connection's database handle, or NULL when the handle is NULL or
** not a stock SQLite file. Stock btree code (btree.c, btmutex.c, backup.c) reads the handles of
** db->aDb[] only through this. */
SQLITE_PRIVATE OrigBtree *vaskmereStockBtree(Btree *p);

/* The payload of the cursor's current entry: returns a pointer to it with the number of bytes
** available there in *pAvailable, and the full payload size in *pSize. NULL for a NULL cursor. */
SQLITE_PRIVATE const void *sqlite3BtreePayloadFetchWithSize(BtCursor *pCur, u32 *pAvailable, u32 *pSize);

/* Index collations on versioned databases. */
/* Whether the sequence is BINARY, NOCASE or RTRIM with SQLite's own compare function. */
SQLITE_PRIVATE int sqlite3VaskmereIsBuiltinCollation(const CollSeq *pColl);
/* Sets the parse error and returns 1 when an index key column under zColl may not be made in the
** database of pBt (a versioned one, or one not open yet); else 0. */
SQLITE_PRIVATE int vaskmereIndexCollationRefused(Parse *pParse, Btree *pBt, const char *zColl);
/* Sets the connection error and returns 1 when zName is a built-in sequence that an index of an
** open versioned database uses; else 0. */
SQLITE_PRIVATE int vaskmereRefuseBuiltinCollationReplacement(sqlite3 *db, const char *zName);

/* Bits of sqlite3.mDbFlags that stock SQLite leaves free. */
/* Set by VACUUM of an ordinary database while it attaches its copy: every database opened
** meanwhile is an ordinary SQLite file. */
#define VASKMERE_DBFLAG_StockAttach 0x0080
/* Set while an added column's default is written into existing rows: statements find no
** triggers. */
#define VASKMERE_DBFLAG_NoTriggers 0x0100

/* Whether pBt is a versioned database (not SQLite's own stock file); 0 for NULL. */
SQLITE_PRIVATE int vaskmereIsVersionedBtree(Btree *pBt);

/* Schema rules. */
/* The system table that user SQL naming pFound (found under zName) reaches instead, or NULL. */
SQLITE_PRIVATE Table *vaskmereSystemTableFor(Parse *pParse, Table *pFound, const char *zName);
/* Sets the parse error and returns 1 when the FROM term names an engine system table outside
** the main database. */
SQLITE_PRIVATE int vaskmereSystemTableOutsideMain(Parse *pParse, const SrcItem *pFrom, const Table *pTab);
/* Sets the parse error and returns 1 when a system table's backing table is created with
** another definition than the one its system table reads. */
SQLITE_PRIVATE int vaskmereSystemTableDefinitionRefused(Parse *pParse, const Table *p);
/* Whether the new table is stored WITHOUT ROWID though its text does not say so. */
SQLITE_PRIVATE int vaskmereImplicitWithoutRowid(Parse *pParse, const Table *p);
/* Codes the schema row of the primary-key index of such a table. */
SQLITE_PRIVATE void vaskmereAddPkIndexSchemaRow(Parse *pParse, Table *p, int iDb);
/* Codes the call that writes an added column's default into every existing row. */
SQLITE_PRIVATE void vaskmereMaterializeAddedColumn(Parse *pParse, const char *zDb, const char *zTab,
                                                   const Column *pCol, const Expr *pDflt);

/* VACUUM, pragmas and storage-aware SQL. */
/* VACUUM [INTO pOut] of the versioned database iDb, in autocommit with no other statement. */
SQLITE_PRIVATE int vaskmereRunVacuum(char **pzErrMsg, sqlite3 *db, int iDb, sqlite3_value *pOut);
/* The copy of one versioned btree onto another. */
SQLITE_PRIVATE int prollyBtreeCopyFile(Btree *pTo, Btree *pFrom);
/* Whether the expression holds an OR through its left and right operands. */
SQLITE_PRIVATE int vaskmereExprContainsOr(const Expr *pExpr);
/* Whether the FROM term uses no column outside the index's key columns. */
SQLITE_PRIVATE int vaskmerePkAutoindexIsCovering(const SrcItem *pItem, const Index *pIdx);
/* Replaces *pzErrMsg and returns 1 when database iDb is versioned: it has no pages to report. */
SQLITE_PRIVATE int vaskmereRefuseDbstat(sqlite3 *db, int iDb, char **pzErrMsg);
/* Whether INSERT INTO pDest SELECT FROM pSrc must copy row by row. */
SQLITE_PRIVATE int vaskmereTransferRefused(sqlite3 *db, Table *pDest, Table *pSrc);

#endif
