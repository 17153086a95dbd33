// The btree operation table of versioned databases.
#include "btree/prolly_btree_slots.h"

// The initializers are positional and must follow the member order of BtreeOps. Swapping two slots
// of the same signature, such as SetCacheSize and SetSpillSize, would still compile. The table's
// address also marks a handle as versioned: prollyStoreOfBtree compares pOps with it before
// casting.
const BtreeOps prollyBtreeOps = {
    prollyBtreeClose,
    prollyBtreeNewDb,
    prollyBtreeSetCacheSize,
    prollyBtreeSetSpillSize,
    prollyBtreeSetMmapLimit,
    prollyBtreeSetPagerFlags,
    prollyBtreeSetPageSize,
    prollyBtreeGetPageSize,
    prollyBtreeMaxPageCount,
    prollyBtreeLastPage,
    prollyBtreeSecureDelete,
    prollyBtreeGetRequestedReserve,
    prollyBtreeGetReserveNoMutex,
    prollyBtreeSetAutoVacuum,
    prollyBtreeGetAutoVacuum,
    prollyBtreeIncrVacuum,
    prollyBtreeGetFilename,
    prollyBtreeGetJournalname,
    prollyBtreeIsReadonly,
    prollyBtreeBeginTrans,
    prollyBtreeCommitPhaseOne,
    prollyBtreeCommitPhaseTwo,
    prollyBtreeCommit,
    prollyBtreeRollback,
    prollyBtreeBeginStmt,
    prollyBtreeSavepoint,
    prollyBtreeTxnState,
    prollyBtreeCreateTable,
    prollyBtreeDropTable,
    prollyBtreeClearTable,
    prollyBtreeGetMeta,
    prollyBtreeUpdateMeta,
    prollyBtreeSchema,
    prollyBtreeSchemaLocked,
    prollyBtreeLockTable,
    prollyBtreeCursor,
    prollyBtreeEnter,
    prollyBtreeLeave,
    prollyBtreePager,
};

// The pOps test comes before the cast because a stock handle has no ProllyBtree behind it; such a
// handle, like null, gives 0.
int prollyBtreeIsReadOnlyRevision(Btree* p) {
  return p != nullptr && p->pOps == &prollyBtreeOps && prollyBtreeOf(p)->session.readOnlyRevision;
}
