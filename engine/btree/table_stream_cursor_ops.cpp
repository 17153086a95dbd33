// The operation table of a cursor that streams entries into a new tree: appends and the end-seek's
// validity test stay in the stream; every other operation first finishes the stream into the tree
// (which puts the cursor on the last entry, restores its ordinary table, or trips it when the write
// failed) and then runs as on any versioned cursor.
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_cursor.h"
#include "btree/table_stream.h"

namespace {

template <auto Operation>
struct Settling;

template <typename Result, typename... Arguments, Result (*Operation)(BtCursor*, Arguments...)>
struct Settling<Operation> {
  static Result run(BtCursor* pCur, Arguments... arguments) {
    settleTableStream(cursorBtree(reinterpret_cast<ProllyBtCursor*>(pCur)));
    return Operation(pCur, arguments...);
  }
};

// The counts take the connection first.
template <typename Result, typename... Arguments, Result (*Operation)(sqlite3*, BtCursor*, Arguments...)>
struct Settling<Operation> {
  static Result run(sqlite3* db, BtCursor* pCur, Arguments... arguments) {
    settleTableStream(cursorBtree(reinterpret_cast<ProllyBtCursor*>(pCur)));
    return Operation(db, pCur, arguments...);
  }
};

}  // namespace

const BtCursorOps prollyStreamingCursorOps = {
    Settling<prollyBtCursorClearTableOfCursor>::run,
    Settling<prollyBtCursorCloseCursor>::run,
    Settling<prollyBtCursorCursorHasMoved>::run,
    Settling<prollyBtCursorCursorRestore>::run,
    Settling<prollyBtCursorFirst>::run,
    Settling<prollyBtCursorLast>::run,
    Settling<prollyBtCursorNext>::run,
    Settling<prollyBtCursorPrevious>::run,
    Settling<prollyBtCursorEof>::run,
    Settling<prollyBtCursorIsEmpty>::run,
    Settling<prollyBtCursorTableMoveto>::run,
    Settling<prollyBtCursorIndexMoveto>::run,
    Settling<prollyBtCursorIntegerKey>::run,
    Settling<prollyBtCursorPayloadSize>::run,
    Settling<prollyBtCursorPayload>::run,
    Settling<prollyBtCursorPayloadFetch>::run,
    Settling<prollyBtCursorMaxRecordSize>::run,
    Settling<prollyBtCursorOffset>::run,
    prollyBtCursorInsert,  // appends in key order stay in the stream; the insert settles the rest
    Settling<prollyBtCursorDelete>::run,
    prollyBtCursorTransferRow,  // writes through the destination's insert
    Settling<prollyBtCursorClearCursor>::run,
    Settling<prollyBtCursorCount>::run,
    Settling<prollyBtCursorCountRange>::run,
    Settling<prollyBtCursorCountIndexRange>::run,
    Settling<prollyBtCursorRowCountEst>::run,
    Settling<prollyBtCursorCursorPin>::run,
    Settling<prollyBtCursorCursorUnpin>::run,
    prollyBtCursorCursorHintFlags,
    prollyBtCursorCursorHasHint,
    Settling<prollyBtCursorPayloadChecked>::run,
    Settling<prollyBtCursorPutData>::run,
    Settling<prollyBtCursorIncrblobCursor>::run,
    prollyBtCursorCursorIsValidNN,
};
