// The operations behind the slots of prollyBtreeOps and prollyCursorOps, callable directly by
// engine code that already knows it holds a versioned handle.
#pragma once

#include "btree/prolly_btree.h"

int prollyBtreeClose(Btree* p);
int prollyBtreeNewDb(Btree* p);
int prollyBtreeSetCacheSize(Btree* p, int mxPage);
// Takes the bound of the node cache from the URI parameters of the open's file name.
void prollyStoreLimitNodeCache(ProllyStore* store, const char* name);
int prollyBtreeSetSpillSize(Btree* p, int mxPage);
int prollyBtreeSetMmapLimit(Btree* p, i64 szMmap);
int prollyBtreeSetPagerFlags(Btree* p, unsigned pgFlags);
int prollyBtreeSetPageSize(Btree* p, int nPagesize, int nReserve, int iFix);
int prollyBtreeGetPageSize(Btree* p);
Pgno prollyBtreeMaxPageCount(Btree* p, Pgno mxPage);
Pgno prollyBtreeLastPage(Btree* p);
int prollyBtreeSecureDelete(Btree* p, int newFlag);
int prollyBtreeGetRequestedReserve(Btree* p);
int prollyBtreeGetReserveNoMutex(Btree* p);
int prollyBtreeSetAutoVacuum(Btree* p, int autoVacuum);
int prollyBtreeGetAutoVacuum(Btree* p);
int prollyBtreeIncrVacuum(Btree* p);
const char* prollyBtreeGetFilename(Btree* p);
const char* prollyBtreeGetJournalname(Btree* p);
int prollyBtreeIsReadonly(Btree* p);
int prollyBtreeBeginTrans(Btree* p, int wrflag, int* pSchemaVersion);
int prollyBtreeCommitPhaseOne(Btree* p, const char* zSuperJrnl);
// Whether phase one refuses the commit of the write transaction, with kUnresolvedConflictsRefusal:
// at the top level it would bring unresolved conflicts into the file.
bool prollyBtreeCommitBringsInConflicts(const ProllyBtree* p);
extern const char* const kUnresolvedConflictsRefusal;
int prollyBtreeCommitPhaseTwo(Btree* p, int bCleanup);
int prollyBtreeCommit(Btree* p);
int prollyBtreeRollback(Btree* p, int tripCode, int writeOnly);
int prollyBtreeBeginStmt(Btree* p, int iStatement);
int prollyBtreeSavepoint(Btree* p, int op, int iSavepoint);
int prollyBtreeTxnState(Btree* p);
int prollyBtreeCreateTable(Btree* p, Pgno* piTable, int flags);
int prollyBtreeDropTable(Btree* p, int iTable, int* piMoved);
int prollyBtreeClearTable(Btree* p, int iTable, i64* pnChange);
u32 prollyBtreeGetMeta(Btree* p, int idx, u32* pValue);
int prollyBtreeUpdateMeta(Btree* p, int idx, u32 value);
void* prollyBtreeSchema(Btree* p, int nBytes, void (*xFree)(void*));
int prollyBtreeSchemaLocked(Btree* p);
int prollyBtreeLockTable(Btree* p, int iTable, u8 isWriteLock);
int prollyBtreeCursor(Btree* p, Pgno iTable, int wrFlag, KeyInfo* pKeyInfo, BtCursor* pCur);
void prollyBtreeEnter(Btree* p);
void prollyBtreeLeave(Btree* p);
struct Pager* prollyBtreePager(Btree* p);

int prollyBtCursorCloseCursor(BtCursor* pCur);
