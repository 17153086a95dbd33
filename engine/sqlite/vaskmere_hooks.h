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

/* ---- Range counts, AUTOINCREMENT sequences (select.c, insert.c, build.c, alter.c, vdbe.c) ---- */

struct Vdbe;
struct VdbeCursor;

/* A `SELECT count(...) FROM t WHERE x BETWEEN lo AND hi` that one range count answers: pIdx is
** the index whose first column is x, or NULL when x is the rowid. */
typedef struct VaskmereRangeCount {
  Table *pTab;
  Index *pIdx;
  Expr *pLo;
  Expr *pHi;
} VaskmereRangeCount;

/* 1 and *pShape filled when the aggregate query without GROUP BY has that shape, else 0. */
SQLITE_PRIVATE int vaskmereFindRangeCount(Parse*, Select*, AggInfo*, VaskmereRangeCount *pShape);
/* Codes the count of the shape into register regCount. */
SQLITE_PRIVATE void vaskmereCodeRangeCount(Parse*, const VaskmereRangeCount *pShape, int regCount);

/* The bodies of OP_CountRange (bounds in aBound[0..1]) and OP_CountIndexRange (low key in
** aKey[0..nField-1], high key after it). Both bounds inclusive; errors abort the statement. */
SQLITE_PRIVATE int vaskmereCountRange(sqlite3*, struct VdbeCursor*, sqlite3_value *aBound, i64 *pnEntry);
SQLITE_PRIVATE int vaskmereCountIndexRange(sqlite3*, struct VdbeCursor*, sqlite3_value *aKey, int nField,
                                           i64 *pnEntry);

/* Emit the sequence opcodes for database iDb when it may be versioned (memId: the stock
** AUTOINCREMENT counter register, its table name in memId-1). */
SQLITE_PRIVATE void vaskmereCodeSequenceMax(Parse*, int iDb, int memId);
SQLITE_PRIVATE void vaskmereCodeSequenceBump(Parse*, int iDb, int memId);
SQLITE_PRIVATE void vaskmereCodeSequenceDrop(Parse*, int iDb, const char *zTable);
SQLITE_PRIVATE void vaskmereCodeSequenceRename(Parse*, int iDb, const char *zOld, const char *zNew);

/* The table DROP TABLE removes: for the docs system table, the ordinary table behind it when the
** statement's name finds one; else the table found. */
SQLITE_PRIVATE Table *vaskmereTableToDrop(sqlite3*, Table *pFound, const SrcItem *pItem);

/* The bodies of the sequence opcodes: act on a versioned database's chunk store only; a failure
** to keep the counter is returned and aborts the statement. */
SQLITE_PRIVATE int vaskmereSequenceMax(sqlite3*, int iDb, sqlite3_value *pCounter, sqlite3_value *pName);
SQLITE_PRIVATE int vaskmereSequenceBump(sqlite3*, int iDb, sqlite3_value *pCounter, sqlite3_value *pName);
SQLITE_PRIVATE int vaskmereSequenceDrop(sqlite3*, int iDb, sqlite3_value *pName);
SQLITE_PRIVATE int vaskmereSequenceRename(sqlite3*, int iDb, sqlite3_value *pOldName, sqlite3_value *pNewName);

/* ---- Statement and connection hooks (vdbeapi.c, vdbeaux.c, vtab.c, vdbe.c) ---- */

/* A statement starts from its ready state: clears the connection's sync error unless the
** statement runs inside another statement's execution. */
SQLITE_PRIVATE void vaskmereSyncErrorOnStatementStart(struct Vdbe*);
/* A statement is reset or deleted: clears the connection's sync error when it recorded it. */
SQLITE_PRIVATE void vaskmereSyncErrorOnStatementRelease(struct Vdbe*);
/* SQLITE_ERROR with the statement's message when the transaction wrote two or more database
** files and one of them is versioned, which cannot commit atomically; else SQLITE_OK. */
SQLITE_PRIVATE int vaskmereCheckCommitSpan(sqlite3*, struct Vdbe*);
/* SQLITE_CONSTRAINT with the statement's message when a versioned database's commit would bring
** unresolved conflicts in, which its commit phase one refuses; else SQLITE_OK. */
SQLITE_PRIVATE int vaskmereCheckCommitConflicts(sqlite3*, struct Vdbe*);
/* A virtual table was created or destroyed in database iDb: a versioned one writes its catalog
** with the changed schema at commit. */
SQLITE_PRIVATE void vaskmereMarkSchemaChanged(sqlite3*, int iDb);

/* ---- Virtual-machine changes for versioned storage (vdbe.c) ---- */

/* The error a versioned cursor stopped on (SQLITE_ERROR when it kept none), else SQLITE_OK. */
SQLITE_PRIVATE int vaskmereCursorFault(BtCursor*);
/* sqlite3BtreeTripAllCursors for both kinds of database: a versioned one saves the position of
** each cursor it trips (all, or its write cursors when writeOnly) and puts it in the fault state. */
SQLITE_PRIVATE int vaskmereTripAllCursors(Btree*, int errCode, int writeOnly);
/* Emits the table form of the primary-key OP_IdxInsert just coded when the table has no rowid
** but shows one: P4 the table, P5 also OPFLAG_LASTROWID (insert) or OPFLAG_ISUPDATE (update). */
SQLITE_PRIVATE void vaskmereCodeVisibleRowidInsert(Parse*, Table*, Index*, int updateFlags);
/* The key registers an OP_IdxInsert of that form hands to the btree. */
SQLITE_PRIVATE int vaskmereTableFormKeyFields(struct VdbeCursor*, int p3);
/* After such an insert: the last-insert rowid and the update hook, with the row's synthetic rowid. */
SQLITE_PRIVATE void vaskmereNoteRowInsert(sqlite3*, struct VdbeCursor*, Table*, int p5, sqlite3_value *pRecord);
/* Before OP_Delete of a row of such a table: its synthetic rowid for the update hook (0 otherwise). */
SQLITE_PRIVATE int vaskmereRowidBeforeDelete(sqlite3*, struct VdbeCursor*, Table*, i64 *pRowid);
/* OP_Rowid with P3: the synthetic rowid of the record in pRecord, NULL when it holds no record. */
SQLITE_PRIVATE int vaskmereRowidOfRecord(struct VdbeCursor*, sqlite3_value *pRecord, sqlite3_value *pOut);
/* Whether both cursors are on the same kind of storage (stock or versioned). */
SQLITE_PRIVATE int vaskmereSameStorage(BtCursor*, BtCursor*);
/* The record under the source cursor into pOut, for a row copy between storage kinds. */
SQLITE_PRIVATE int vaskmereRowRecordForInsert(BtCursor *pSrc, sqlite3_value *pOut);
/* OP_DeferredSeek and OP_IdxRowid: the rowid of the index entry under the cursor, asked of the
** btree once per position (the opcodes that move the cursor clear idxRowidValid). */
SQLITE_PRIVATE int vaskmereIdxRowid(sqlite3*, struct VdbeCursor*, i64 *pRowid);
/* OP_IdxLE, OP_IdxGT, OP_IdxLT, OP_IdxGE on a versioned index: *pRes is the entry compared with
** the bound by sort keys (default_rc when the bound's fields are equal); boundChanged (P5) first
** drops the cursor's cached bound key. SQLITE_NOTFOUND: the record comparison has to decide. */
SQLITE_PRIVATE int vaskmereIdxCompare(BtCursor*, UnpackedRecord *pBound, int boundChanged, int *pRes);
/* Drops the cached bound key: OP_SeekScan compares with new bound values without a seek. */
SQLITE_PRIVATE void vaskmereForgetBoundKey(BtCursor*);
/* OP_Transaction of a statement that writes a virtual table: a versioned btree captures its
** catalog for the statement level now, since the virtual table may change it without a btree
** call that would capture it first. SQLITE_OK for other btrees. */
SQLITE_PRIVATE int vaskmereBtreeCaptureStatement(Btree*);

/* ---- Index collations, schema rules, VACUUM and storage-aware SQL (build.c, main.c, select.c,
** alter.c, vacuum.c, delete.c, where.c, dbstat.c, insert.c) ---- */

/* Index collations on versioned databases. */
/* Whether the sequence is BINARY, NOCASE or RTRIM with SQLite's own compare function. */
SQLITE_PRIVATE int sqlite3VaskmereIsBuiltinCollation(const CollSeq *pColl);
/* Sets the parse error and returns 1 when an index key column under zColl may not be made in the
** database of pBt (a versioned one, or one not open yet); else 0. */
SQLITE_PRIVATE int vaskmereIndexCollationRefused(Parse *pParse, Btree *pBt, const char *zColl);
/* Sets the connection error and returns 1 when zName is a built-in sequence that an index of an
** open versioned database uses; else 0. */
SQLITE_PRIVATE int vaskmereRefuseBuiltinCollationReplacement(sqlite3 *db, const char *zName);

/* Index builds (build.c, vdbe.c). */
/* Marks the table cursor just opened to fill an index of database iDb as a scan read once, when
** the database is versioned: its btree need not keep the table's nodes for a later pass. */
SQLITE_PRIVATE void vaskmereHintIndexBuildScan(Parse *pParse, int iDb);
/* Whether p5 of an OP_OpenRead is the mark above. */
SQLITE_PRIVATE int vaskmereIsIndexBuildScanHint(int p5);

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

/* ---- Virtual-table lookups (build.c, vtab.c, where.c) ---- */
/* The module of a history table name (prefix and table) that no registration has made yet: the
** tables of older commits are registered on first use. NULL when there is none. */
SQLITE_PRIVATE Module *vaskmereHistoricalTableModule(sqlite3 *db, const char *zName);
/* Clears the module's eponymous table when it is one of the engine's per-table tables whose
** declared columns were read under another state of the main schema, so that it connects again. */
SQLITE_PRIVATE void vaskmereDropStaleEponymousTable(sqlite3 *db, Module *pMod);
/* Whether the right-hand side of constraint iCons of the xBestIndex argument refers to no table
** of the query (a literal, a bound parameter or an expression of those). */
SQLITE_PRIVATE int sqlite3VtabRhsIsConstant(sqlite3_index_info *pIdxInfo, int iCons);

/* ---- One look at a database file's path (os_unix.c) ---- */
/* File control of the unix VFS: one stat of the path the file was opened by tells whether the file
** there is still this one (moved as SQLITE_FCNTL_HAS_MOVED reports it) and, when it is, its size
** (as xFileSize reports it), where asking both costs two system calls. SQLITE_NOTFOUND when the VFS
** cannot tell. */
#define VASKMERE_FCNTL_LOOK_AT_PATH 0x56534b31
typedef struct VaskmerePathLook {
  int moved;
  sqlite3_int64 size; /* 0 when moved */
} VaskmerePathLook;

/* ---- Early write-back of a file's range (os_unix.c) ---- */
/* File control of the unix VFS: starts writing the range's dirty pages to the device without
** waiting for them, so that a later sync of a file written in many pieces finds most of them
** already on their way instead of writing all of it at once. Nothing becomes durable by it.
** SQLITE_NOTFOUND where the system has no such call. */
#define VASKMERE_FCNTL_WRITE_BACK 0x56534b32
typedef struct VaskmereFileRange {
  sqlite3_int64 offset;
  sqlite3_int64 length;
} VaskmereFileRange;

#endif
