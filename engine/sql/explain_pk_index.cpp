// Query-plan text of the primary-key index of a table stored without rowid only because it is
// versioned: it reads as an ordinary index, covering when the query needs only its key columns.
#include "btree/btree_ops.h"

extern "C" int vaskmerePkAutoindexIsCovering(const SrcItem* pItem, const Index* pIdx) {
  Bitmask keyColumns = 0;
  for (int i = 0; i < pIdx->nKeyCol; i++) {
    int column = pIdx->aiColumn[i];
    if (column < 0) continue;
    keyColumns |= column < BMS - 1 ? MASKBIT(column) : MASKBIT(BMS - 1);
  }
  return (pItem->colUsed & ~keyColumns) == 0;
}
