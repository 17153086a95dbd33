// The btree operation table of versioned databases. Slots whose operations are not built yet
// (transactions and savepoints) fail cleanly (an error code, NULL or 0) instead
// of acting on a handle they do not understand.
#include <type_traits>

#include "btree/prolly_btree_slots.h"

namespace {

template <typename Slot>
struct Unavailable;
template <typename R, typename... A>
struct Unavailable<R (*)(A...)> {
  static R call(A...) {
    if constexpr (std::is_same_v<R, int>) {
      return SQLITE_ERROR;
    } else if constexpr (!std::is_void_v<R>) {
      return R{};
    }
  }
};

// Converts to whichever slot it initialises.
struct UnavailableSlot {
  template <typename Slot>
  constexpr operator Slot() const {
    return Unavailable<Slot>::call;
  }
};
constexpr UnavailableSlot u;

}  // namespace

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
    u,  // BeginTrans
    u,  // CommitPhaseOne
    u,  // CommitPhaseTwo
    u,  // Commit
    u,  // Rollback
    u,  // BeginStmt
    u,  // Savepoint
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

int prollyBtreeIsReadOnlyRevision(Btree* p) {
  return p != nullptr && p->pOps == &prollyBtreeOps && prollyBtreeOf(p)->session.readOnlyRevision;
}

