// The operation tables of versioned databases. Versioned storage is not built yet and nothing
// opens a versioned btree; until it is, every slot fails cleanly (an error code, NULL or 0)
// instead of acting on a handle it does not understand.
#include <type_traits>

#include "btree/btree_ops.h"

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

const BtreeOps prollyBtreeOps = {u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u,
                                 u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u};

const BtCursorOps prollyCursorOps = {u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u,
                                     u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u};

int prollyBtreeIsReadOnlyRevision(Btree*) { return 0; }
