// Tables without rowid whose rowid is visible (the implicit ones of versioned databases): the SQL
// engine reports a synthetic rowid for their rows, derived from the primary key, to the update
// hook, last_insert_rowid() and OP_Rowid with a record. Stock tables without rowid keep it hidden.
#include "objects/synthetic_rowid.h"

extern "C" {
#include "sqlite3.h"
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

bool hasVisibleSyntheticRowid(const Table* pTab) {
  return !HasRowid(pTab) && (pTab->tabFlags & TF_NoVisibleRowid) == 0;
}

i64 rowidOfRecord(const Mem* pRecord, const KeyInfo* pKeyInfo) {
  return vaskmereSyntheticRowidFromRecord(pRecord->z, pRecord->n, pKeyInfo);
}

}  // namespace

// Address -1 means the last opcode emitted, so this must be called directly after the insert into
// the primary key index is coded. The table goes into P4 and the flag into P5, matching what
// vaskmereNoteRowInsert takes.
extern "C" void vaskmereCodeVisibleRowidInsert(Parse* pParse, Table* pTab, Index* pIdx, int updateFlags) {
  if (pParse->nested || !IsPrimaryKeyIndex(pIdx) || !hasVisibleSyntheticRowid(pTab)) return;
  Vdbe* v = pParse->pVdbe;
  sqlite3VdbeChangeP4(v, -1, reinterpret_cast<char*>(pTab), P4_TABLE);
  VdbeOp* pOp = sqlite3VdbeGetLastOp(v);
  pOp->p5 |= updateFlags != 0 ? OPFLAG_ISUPDATE : OPFLAG_LASTROWID;
}

extern "C" int vaskmereTableFormKeyFields(VdbeCursor* pC, int p3) {
  return p3 > 0 && pC->pKeyInfo != nullptr ? pC->pKeyInfo->nKeyField : 0;
}

extern "C" void vaskmereNoteRowInsert(sqlite3* db, VdbeCursor* pC, Table* pTab, int p5, sqlite3_value* pRecord) {
  if ((pRecord->flags & MEM_Blob) == 0) return;
  const bool hook = db->xUpdateCallback != nullptr && (pTab->tabFlags & TF_NoVisibleRowid) == 0 && pC->iDb >= 0;
  // Deriving the rowid is skipped when neither last_insert_rowid() nor a hook needs it.
  if ((p5 & OPFLAG_LASTROWID) == 0 && !hook) return;
  const i64 rowid = rowidOfRecord(pRecord, pC->pKeyInfo);
  // Set before the hook runs, so a callback already sees the new value.
  if (p5 & OPFLAG_LASTROWID) db->lastRowid = rowid;
  if (hook) {
    db->xUpdateCallback(db->pUpdateArg, (p5 & OPFLAG_ISUPDATE) ? SQLITE_UPDATE : SQLITE_INSERT,
                        db->aDb[pC->iDb].zDbSName, pTab->zName, rowid);
  }
}

// Reads the record under the cursor, so it must run while the row still exists. The output stays 0
// if the rowid is hidden or the read fails.
extern "C" int vaskmereRowidBeforeDelete(sqlite3* db, VdbeCursor* pC, Table* pTab, i64* pRowid) {
  *pRowid = 0;
  if (!hasVisibleSyntheticRowid(pTab)) return SQLITE_OK;
  Mem record;
  sqlite3VdbeMemInit(&record, db, 0);
  int rc = sqlite3VdbeMemFromBtreeZeroOffset(pC->uc.pCursor, sqlite3BtreePayloadSize(pC->uc.pCursor), &record);
  if (rc == SQLITE_OK) *pRowid = rowidOfRecord(&record, pC->pKeyInfo);
  sqlite3VdbeMemRelease(&record);
  return rc;
}

extern "C" int vaskmereRowidOfRecord(VdbeCursor* pC, sqlite3_value* pRecord, sqlite3_value* pOut) {
  // A MEM_Zero blob keeps its trailing zeros only as a count; they must be written out before z
  // and n describe the whole record.
  if (pRecord->flags & MEM_Zero) {
    int rc = sqlite3VdbeMemExpandBlob(pRecord);
    if (rc != SQLITE_OK) return rc;
  }
  if (pRecord->flags & MEM_Blob) {
    sqlite3VdbeMemSetInt64(pOut, rowidOfRecord(pRecord, pC->pKeyInfo));
  } else {
    sqlite3VdbeMemSetNull(pOut);
  }
  return SQLITE_OK;
}
