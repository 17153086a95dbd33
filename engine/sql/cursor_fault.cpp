// A versioned cursor that failed while moving keeps the error in its fault state instead of
// returning it from every call; the virtual machine asks for it after seeks and scans.
#include "btree/prolly_btree.h"

extern "C" int vaskmereCursorFault(BtCursor* pCrsr) {
  if (pCrsr == nullptr || pCrsr->pOps != &prollyCursorOps) return SQLITE_OK;
  const auto* cur = reinterpret_cast<const ProllyBtCursor*>(pCrsr);
  if (cur->eState != prolly::kCursorFault) return SQLITE_OK;
  return cur->skipNext != 0 ? cur->skipNext : SQLITE_ERROR;
}
