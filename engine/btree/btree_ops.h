/*
** Btree and cursor handles as SQLite holds them, and the operation tables behind them.
**
** One process opens stock SQLite files and versioned databases side by side, and both kinds may
** be attached to one connection. Every `Btree` handle SQLite holds starts with the owning
** connection and a pointer to a constant `BtreeOps`; every `BtCursor` starts with its owning
** handle and a pointer to a constant `BtCursorOps`. Which table a handle carries is its kind
** (pointer equality): `origBtreeVtOps` / `origCursorVtOps` wrap SQLite's own btree (renamed
** `OrigBtree`, `OrigBtCursor` and `orig_sqlite3Btree...`), `prollyBtreeOps` / `prollyCursorOps`
** serve versioned databases. The stock names `sqlite3Btree...` are dispatchers over these tables
** (btree_dispatch.c, compiled with SQLite's own sources), so SQLite's call sites stay as they are.
**
** C and C++: SQLite's translation unit includes this after SQLite's headers; engine C++ includes
** it on its own.
*/
#ifndef VASKMERE_BTREE_OPS_H
#define VASKMERE_BTREE_OPS_H

#ifdef __cplusplus
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "btreeInt.h"
#endif

typedef struct BtreeOps BtreeOps;
typedef struct BtCursorOps BtCursorOps;

/* The common head of both Btree kinds. */
struct Btree {
  sqlite3* db;
  const BtreeOps* pOps;
};

/* The common head of both cursor kinds. */
struct BtCursor {
  Btree* pBtree;
  const BtCursorOps* pOps;
};

/* Slots in this order; arguments as SQLite's btree functions of the same name. */
struct BtreeOps {
  int (*Close)(Btree*);
  int (*NewDb)(Btree*);
  int (*SetCacheSize)(Btree*, int mxPage);
  int (*SetSpillSize)(Btree*, int mxPage);
  int (*SetMmapLimit)(Btree*, i64 szMmap);
  int (*SetPagerFlags)(Btree*, unsigned pgFlags);
  int (*SetPageSize)(Btree*, int nPagesize, int nReserve, int iFix);
  int (*GetPageSize)(Btree*);
  Pgno (*MaxPageCount)(Btree*, Pgno mxPage);
  Pgno (*LastPage)(Btree*);
  int (*SecureDelete)(Btree*, int newFlag);
  int (*GetRequestedReserve)(Btree*);
  int (*GetReserveNoMutex)(Btree*);
  int (*SetAutoVacuum)(Btree*, int autoVacuum);
  int (*GetAutoVacuum)(Btree*);
  int (*IncrVacuum)(Btree*);
  const char* (*GetFilename)(Btree*);
  const char* (*GetJournalname)(Btree*);
  int (*IsReadonly)(Btree*);
  int (*BeginTrans)(Btree*, int wrflag, int* pSchemaVersion);
  int (*CommitPhaseOne)(Btree*, const char* zSuperJrnl);
  int (*CommitPhaseTwo)(Btree*, int bCleanup);
  int (*Commit)(Btree*);
  int (*Rollback)(Btree*, int tripCode, int writeOnly);
  int (*BeginStmt)(Btree*, int iStatement);
  int (*Savepoint)(Btree*, int op, int iSavepoint);
  int (*TxnState)(Btree*);
  int (*CreateTable)(Btree*, Pgno* piTable, int flags);
  int (*DropTable)(Btree*, int iTable, int* piMoved);
  int (*ClearTable)(Btree*, int iTable, i64* pnChange);
  u32 (*GetMeta)(Btree*, int idx, u32* pValue);
  int (*UpdateMeta)(Btree*, int idx, u32 value);
  void* (*Schema)(Btree*, int nBytes, void (*xFree)(void*));
  int (*SchemaLocked)(Btree*);
  int (*LockTable)(Btree*, int iTable, u8 isWriteLock);
  int (*Cursor)(Btree*, Pgno iTable, int wrFlag, KeyInfo*, BtCursor* pCur);
  void (*Enter)(Btree*);
  void (*Leave)(Btree*);
  struct Pager* (*Pager)(Btree*);
};

/* Slots in this order; the cursor is the first argument unless stated. */
struct BtCursorOps {
  int (*ClearTableOfCursor)(BtCursor*);
  int (*CloseCursor)(BtCursor*);
  int (*CursorHasMoved)(BtCursor*);
  int (*CursorRestore)(BtCursor*, int* pDifferentRow);
  int (*First)(BtCursor*, int* pRes);
  int (*Last)(BtCursor*, int* pRes);
  int (*Next)(BtCursor*, int flags);
  int (*Previous)(BtCursor*, int flags);
  int (*Eof)(BtCursor*);
  int (*IsEmpty)(BtCursor*, int* pRes);
  int (*TableMoveto)(BtCursor*, i64 intKey, int bias, int* pRes);
  int (*IndexMoveto)(BtCursor*, UnpackedRecord*, int* pRes);
  i64 (*IntegerKey)(BtCursor*);
  u32 (*PayloadSize)(BtCursor*);
  int (*Payload)(BtCursor*, u32 offset, u32 amt, void* pBuf);
  const void* (*PayloadFetch)(BtCursor*, u32* pAmt);
  i64 (*MaxRecordSize)(BtCursor*);
  i64 (*Offset)(BtCursor*);
  int (*Insert)(BtCursor*, const BtreePayload*, int flags, int seekResult);
  int (*Delete)(BtCursor*, u8 flags);
  int (*TransferRow)(BtCursor* pDest, BtCursor* pSrc, i64 iKey);
  void (*ClearCursor)(BtCursor*);
  int (*Count)(sqlite3*, BtCursor*, i64* pnEntry);
  /* Rows whose integer key lies in [iLo, iHi]. */
  int (*CountRange)(sqlite3*, BtCursor*, i64 iLo, i64 iHi, i64* pnEntry);
  /* Entries between two index keys; SQLITE_NOTFOUND where the kind cannot count them directly. */
  int (*CountIndexRange)(sqlite3*, BtCursor*, UnpackedRecord* pLow, UnpackedRecord* pHigh, i64* pnEntry);
  i64 (*RowCountEst)(BtCursor*);
  void (*CursorPin)(BtCursor*);
  void (*CursorUnpin)(BtCursor*);
  void (*CursorHintFlags)(BtCursor*, unsigned mask);
  int (*CursorHasHint)(BtCursor*, unsigned mask);
  int (*PayloadChecked)(BtCursor*, u32 offset, u32 amt, void* pBuf);
  int (*PutData)(BtCursor*, u32 offset, u32 amt, void* z);
  void (*IncrblobCursor)(BtCursor*);
  int (*CursorIsValidNN)(BtCursor*);
};

/* A stock SQLite file: the head plus SQLite's own btree. */
typedef struct OrigBtreeVt {
  Btree base;
  OrigBtree* pInner;
} OrigBtreeVt;

/* A cursor on a stock file. The stock cursor lives inside the room SQLite reserves for every
** btree cursor (sqlite3BtreeCursorSize), at a fixed place: opening one allocates nothing, and
** reaching it from the handle costs no memory load on the virtual machine's hot paths. */
typedef struct OrigCursorVt {
  BtCursor base;
  OrigBtCursor inner;
} OrigCursorVt;

extern const BtreeOps origBtreeVtOps;
extern const BtCursorOps origCursorVtOps;
extern const BtreeOps prollyBtreeOps;
extern const BtCursorOps prollyCursorOps;

/* The stock cursor open and close adapters (the Cursor slot of origBtreeVtOps and the
** CloseCursor slot of origCursorVtOps). */
int origBtreeCursorVt(Btree* p, Pgno iTable, int wrFlag, KeyInfo* pKeyInfo, BtCursor* pCur);
int origCursorCloseCursorVt(BtCursor* pCur);

static inline OrigBtree* stockBtreeOf(Btree* p) { return ((OrigBtreeVt*)p)->pInner; }
static inline OrigBtCursor* stockCursorOf(BtCursor* pCur) { return &((OrigCursorVt*)pCur)->inner; }

/* Opens the database SQLite asks for: through SQLite's own btree, or versioned (btree_kind.h). */
int vaskmereBtreeOpen(sqlite3_vfs* pVfs, const char* zFilename, sqlite3* db, Btree** ppBtree, int flags,
                      int vfsFlags);

/* A stock handle over SQLite's own btree, opened with SQLite's arguments. */
int origBtreeVtOpen(sqlite3_vfs* pVfs, const char* zFilename, sqlite3* db, Btree** ppBtree, int flags,
                    int vfsFlags);

/* isSqlite := 1 when the file's first 16 bytes are SQLite's header. Only running out of memory is
** an error; a missing or unreadable file is not a SQLite file. */
int origBtreeIsSqliteFile(sqlite3_vfs* pVfs, const char* zPath, int* isSqlite);

/* Whether a versioned handle shows one commit read-only; always 0 for any other handle. */
int prollyBtreeIsReadOnlyRevision(Btree* p);

/* The bytes a versioned cursor takes. */
int prollyBtCursorSize(void);

/* The rowid the SQL engine sees for the row under a cursor: its integer key, or for a row of a
** versioned table without rowids the synthetic rowid of its key (objects/synthetic_rowid.h). */
i64 sqlite3BtreeSqlRowid(BtCursor* pCur);

/* The table rowid at the end of the index entry under a versioned cursor (the synthetic rowid on a
** table without rowids). SQLITE_NOTFOUND for any other cursor, an integer-keyed one or one without
** an entry; SQLITE_CORRUPT for an entry that does not end in an integer. */
int sqlite3BtreeProllyIndexRowid(BtCursor* pCur, i64* pRowid);

/* The versioned cursor's side of both: 0 without a row; a failure faults the cursor. */
i64 prollyBtCursorSqlRowid(BtCursor* pCur);
int prollyBtCursorIndexRowid(BtCursor* pCur, i64* pRowid);
i64 prollyBtCursorSyntheticRowid(BtCursor* pCur);

/* The room SQLite reserves for every btree cursor (sqlite3BtreeCursorSize), enough for either kind.
** A constant, since SQLite asks for it on every cursor open; each kind checks at compile time that
** it fits. */
#define VASKMERE_CURSOR_ROOM 720

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(BtreeOps) == 39 * sizeof(void*), "BtreeOps has 39 slots");
static_assert(sizeof(BtCursorOps) == 34 * sizeof(void*), "BtCursorOps has 34 slots");
#endif

#endif
