/*
 * Reads and rewrites the session's conflicts, kept as one blob in the chunk store and found by a
 * hash in the session state. A removal runs through rewriteAndStore: fetchBlob gets the bytes,
 * rewriteWithout copies what stays into a new blob, and storeConflictBytes puts that and points
 * the session at its hash. The old blob is never edited in place. An all-zero hash means no
 * conflicts, both when reading and when the last table has gone.
 */
#include "merge/conflicts_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/byte_cursor.h"
#include "encoding/little_endian.h"
#include "merge/conflict_rowid.h"
#include "merge/stored_tables_load.h"
#include "objects/table_blob_codec.h"
#include "vc/cmd_txn.h"

namespace {

// The session's blob; *blob null when the hash is all zeros.
int fetchBlob(sqlite3* db, ChunkStore* store, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  ProllyHash hash{};
  vaskmereGetSessionConflictsCatalog(db, &hash);
  // Tested before the store, so a session without conflicts succeeds even with no store. Callers
  // tell this case by the null blob.
  if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
  if (store == nullptr) return SQLITE_ERROR;
  const int rc = chunkStoreGet(store, &hash, blob, length);
  // Too short to hold the header. The blob is freed here, so the caller has nothing to release on
  // this error.
  if (rc == SQLITE_OK && *length <= static_cast<int32_t>(kConflictsHeaderSize) - 1) {
    sqlite3_free(*blob);
    *blob = nullptr;
    return SQLITE_CORRUPT;
  }
  return rc;
}

bool sameName(const char* name, uint16_t length, const char* wanted) {
  // The name in the blob has no terminating NUL, so the lengths are compared first and memcmp then
  // stays inside both.
  return std::strlen(wanted) == length && std::memcmp(name, wanted, length) == 0;
}

// One row read as views into the blob (nothing owned), and the span of bytes it took.
bool viewRow(ConflictBlobReader* reader, ConflictRow* row) {
  *row = ConflictRow{};
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  auto field = [&](uint8_t** out, int32_t* outLength) {
    const uint8_t* view = nullptr;
    // At least 4 bytes must remain before 4 is subtracted below; the unsigned difference would
    // otherwise wrap to a huge number.
    if (reader->failed || static_cast<size_t>(reader->end - reader->at) < 4) return false;
    length = decodeFixed32(reader->at);
    // With 9 bytes left a length of 5 just fits (4 + 5) and 6 is refused. An accepted empty field
    // gives a null pointer and length 0.
    if (length > kConflictMaxLength || length > static_cast<size_t>(reader->end - reader->at) - 4) return false;
    view = reader->at + 4;
    reader->at += 4 + length;
    *out = length > 0 ? const_cast<uint8_t*>(view) : nullptr;
    *outLength = static_cast<int32_t>(length);
    return true;
  };
  // Stored order is key, 8-byte integer key, base, ours, theirs. A short read marks the reader as
  // failed, which rewriteWithout checks after its loops.
  if (!field(&row->key, &row->keyLength) || static_cast<size_t>(reader->end - reader->at) < 8) {
    reader->failed = true;
    return false;
  }
  bytes = reader->at;
  row->intKey = static_cast<int64_t>(decodeFixed64(bytes));
  reader->at += 8;
  if (!field(&row->base, &row->baseLength) || !field(&row->ours, &row->oursLength) ||
      !field(&row->theirs, &row->theirsLength)) {
    reader->failed = true;
    return false;
  }
  return true;
}

// Appends bytes to a rewrite buffer sized as the old blob (a rewrite only ever drops bytes).
struct Rewrite {
  uint8_t* data;
  size_t used;
  void put(const void* bytes, size_t n) {
    // A zero length is skipped because memcpy must not be given a null pointer, even for no bytes.
    if (n > 0) std::memcpy(data + used, bytes, n);
    used += n;
  }
};

// Writes 2 bytes of name length, the name, then 4 bytes of row count. The count is provisional:
// rewriteWithout patches it once it knows how many rows stayed.
void putTableHead(Rewrite* out, const char* name, uint16_t nameLength, uint32_t rows) {
  uint8_t field[4];
  encodeFixed16(field, nameLength);
  out->put(field, 2);
  out->put(name, nameLength);
  encodeFixed32(field, rows);
  out->put(field, 4);
}

// The row ids to drop from a table, each standing for one row: a row id given twice drops the first
// two rows that have it. Sorted, so that each row of the table is looked up once.
class RowidsToDrop {
 public:
  // `sorted` ascending and `taken` zeroed, both of `count` entries.
  RowidsToDrop(const int64_t* sorted, uint8_t* taken, int32_t count) : rowids_(sorted), taken_(taken), count_(count) {}
  // Whether a row with this row id is to be dropped; each given row id answers yes once.
  bool take(int64_t rowid) {
    const int64_t* end = rowids_ + count_;
    // Starts at the first equal id and walks the run of duplicates to an unused one. With ids 5,
    // 5, 9 the first two rows hashing to 5 take slots 0 and 1, and a third finds both used and
    // stays.
    for (const int64_t* at = std::lower_bound(rowids_, end, rowid); at != end && *at == rowid; ++at) {
      uint8_t& used = taken_[at - rowids_];
      if (used == 0) {
        used = 1;
        return true;
      }
    }
    return false;
  }

 private:
  const int64_t* rowids_;
  uint8_t* taken_;
  int32_t count_;
};

// Rewrites the blob leaving out the first table of that name (wholeTable) or, in that table, one row
// for each row id to drop. *changed says whether anything was left out.
int rewriteWithout(const uint8_t* blob, int32_t length, const char* table, bool wholeTable, RowidsToDrop* drop,
                   uint8_t** result, int32_t* resultLength, uint32_t* tablesLeft, bool* changed) {
  *result = nullptr;
  *resultLength = 0;
  *changed = false;
  ConflictBlobReader reader{blob, blob + length, false};
  uint32_t tableCount = 0;
  if (!readConflictsHeader(&reader, &tableCount)) return SQLITE_CORRUPT;
  // Writing starts after the header, whose table count is known only at the end. The old length is
  // enough room, since heads and rows are copied at their former size.
  Rewrite out{static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(length))), kConflictsHeaderSize};
  if (out.data == nullptr) return SQLITE_NOMEM;
  uint32_t kept = 0;
  bool targetSeen = false;
  for (uint32_t t = 0; t < tableCount; t++) {
    const char* name = nullptr;
    uint16_t nameLength = 0;
    uint32_t rows = 0;
    if (!readConflictTableHead(&reader, &name, &nameLength, &rows)) break;
    // Only the first entry with the name is the target; a later one of the same name is copied
    // like the others.
    const bool target = !targetSeen && sameName(name, nameLength, table);
    targetSeen = targetSeen || target;
    if (target && wholeTable) {
      // The rows are left out but still have to be read past, to bring the reader to the next
      // table's head.
      for (uint32_t r = 0; r < rows && skipConflictRow(&reader) == SQLITE_OK; r++) {
      }
      *changed = true;
      continue;
    }
    const size_t headAt = out.used;
    putTableHead(&out, name, nameLength, rows);
    uint32_t rowsKept = 0;
    for (uint32_t r = 0; r < rows; r++) {
      const uint8_t* rowStart = reader.at;
      ConflictRow row{};
      if (!viewRow(&reader, &row)) break;
      // The row id is not stored but recomputed from the row's content, by the same function that
      // the conflict table uses for its rows.
      if (target && drop->take(cfrConflictRowid(row))) {
        *changed = true;
        continue;
      }
      // Copies the row's original bytes, lengths included, instead of encoding it again.
      out.put(rowStart, static_cast<size_t>(reader.at - rowStart));
      rowsKept++;
    }
    if (reader.failed) break;
    // Rewinding drops the head written above. An entry that had 0 rows from the start is kept,
    // because it records a schema conflict.
    if (rowsKept == 0 && rows > 0) {
      out.used = headAt;  // the table's last conflict went
      continue;
    }
    // The count sits after the 2-byte length and the name: for "items" that is 7 bytes past
    // headAt.
    encodeFixed32(out.data + headAt + 2 + nameLength, rowsKept);
    kept++;
  }
  // A row that could not be read, or bytes left after the last table, makes the blob corrupt. The
  // partial copy is freed and the stored conflicts stay as they were.
  if (reader.failed || reader.at != reader.end) {
    sqlite3_free(out.data);
    return SQLITE_CORRUPT;
  }
  std::memcpy(out.data, kConflictsTag, sizeof kConflictsTag);
  encodeFixed16(out.data + sizeof kConflictsTag, static_cast<uint16_t>(kept));
  *result = out.data;
  *resultLength = static_cast<int32_t>(out.used);
  *tablesLeft = kept;
  return SQLITE_OK;
}

int persistWorkingSet(sqlite3* db) {
  const VaskmereTxnSituation situation = vaskmereTxnSituation(db);
  // Outside a BEGIN transaction the change is persisted at once, and the savepoints are sealed
  // only after that succeeded. Otherwise it is only saved to the working set, and the savepoints
  // stay open.
  if (situation == VaskmereTxnSituation::kAutocommit || situation == VaskmereTxnSituation::kTopLevelSavepoint) {
    int rc = vaskmerePersistWorkingSetWithHash(db, nullptr);
    if (rc == SQLITE_OK) rc = vaskmereVcSealActiveSavepoints(db);
    return rc;
  }
  return vaskmereSaveWorkingSetWithHash(db, nullptr);
}

int rewriteAndStore(sqlite3* db, ChunkStore* store, const char* table, bool wholeTable, RowidsToDrop* drop,
                    int* found) {
  if (found != nullptr) *found = 0;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = fetchBlob(db, store, &blob, &length);
  // No blob means nothing to remove: the result is SQLITE_OK with *found still 0.
  if (rc != SQLITE_OK || blob == nullptr) return rc;
  uint8_t* rewritten = nullptr;
  int32_t rewrittenLength = 0;
  uint32_t tablesLeft = 0;
  bool changed = false;
  rc = rewriteWithout(blob, length, table, wholeTable, drop, &rewritten, &rewrittenLength, &tablesLeft, &changed);
  sqlite3_free(blob);
  // When nothing was left out, nothing is stored, so a removal that matches no row or table does
  // not open a write transaction.
  if (rc == SQLITE_OK && changed) rc = storeConflictBytes(db, store, rewritten, rewrittenLength, tablesLeft);
  sqlite3_free(rewritten);
  if (rc == SQLITE_OK && found != nullptr) *found = changed ? 1 : 0;
  return rc;
}

}  // namespace

// The pointer leads into the main database's own store, so callers must not free it. It is null
// when there is no such btree or store.
ChunkStore* vaskmereConflictsChunkStore(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  return p != nullptr && p->pStore != nullptr ? &p->pStore->chunkStore : nullptr;
}

// Only stores the blob and returns its hash; pointing the session at it is left to the caller.
int vaskmereSerializeConflicts(ChunkStore* store, const ConflictTable* tables, int32_t count, ProllyHash* hash) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = encodeConflictsBlob(tables, count, &blob, &length);
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, hash);
  sqlite3_free(blob);
  return rc;
}

int loadAllConflicts(sqlite3* db, ChunkStore* store, ConflictTable** tables, int32_t* count) {
  return loadStoredTables(db, store, fetchBlob, deserializeAllConflicts, tables, count);
}

int loadConflictTable(sqlite3* db, ChunkStore* store, const char* table, ConflictTable* out, int* found) {
  *out = ConflictTable{};
  *found = 0;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = fetchBlob(db, store, &blob, &length);
  if (rc != SQLITE_OK || blob == nullptr) return rc;
  ConflictBlobReader reader{blob, blob + length, false};
  uint32_t tableCount = 0;
  rc = readConflictsHeader(&reader, &tableCount) ? SQLITE_OK : SQLITE_CORRUPT;
  if (rc == SQLITE_OK) {
    rc = forEachTableEntry(&reader, tableCount, [&](const char* name, uint16_t nameLength, uint32_t rows) {
      // Tables after the match are still walked, so damage behind the wanted table is reported
      // too.
      if (*found || !sameName(name, nameLength, table)) {
        int skipped = SQLITE_OK;
        for (uint32_t r = 0; skipped == SQLITE_OK && r < rows; r++) skipped = skipConflictRow(&reader);
        return skipped;
      }
      *found = 1;
      return readConflictTableRows(&reader, name, nameLength, rows, out);
    });
  }
  if (rc == SQLITE_OK && reader.at != reader.end) rc = SQLITE_CORRUPT;
  // The blob goes before the caller sees the rows, so a loaded table must not point into it;
  // viewRow's views would not do here.
  sqlite3_free(blob);
  // An error may come after the wanted table was read, so its rows are freed and the caller gets
  // an empty table.
  if (rc != SQLITE_OK) {
    freeConflictTable(out);
    *found = 0;
  }
  return rc;
}

int storeConflictBytes(sqlite3* db, ChunkStore* store, const uint8_t* bytes, int32_t length, uint32_t tableCount) {
  int rc = vaskmereEnsureWriteTxnAndSavepoints(db);
  if (rc != SQLITE_OK) return rc;
  ProllyHash hash{};
  // With no tables left the hash stays all zeros, which fetchBlob reads as no conflicts, and no
  // blob is stored.
  if (tableCount > 0) {
    rc = chunkStorePut(store, bytes, length, &hash);
    if (rc != SQLITE_OK) return rc;
  }
  ProllyBtree* p = mainProllyBtree(db);
  // A copy, so that the pointer passed on does not lead into the session state being set. The
  // merge's active flag and commit go back unchanged; only the conflicts hash is new.
  const ProllyHash mergeCommit = p->session.work.mergeCommit;
  rc = vaskmereSetSessionMergeState(db, p->session.work.mergeActive, &mergeCommit, &hash);
  if (rc == SQLITE_OK) rc = persistWorkingSet(db);
  return rc;
}

int removeConflictTableFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int* found) {
  // The null drop list is never used: for a whole table rewriteWithout moves on before it would
  // ask for row ids.
  return rewriteAndStore(db, store, table, true, nullptr, found);
}

int removeConflictRowFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int64_t rowid) {
  return removeConflictRowsFromCatalog(db, store, table, &rowid, 1);
}

int removeConflictRowsFromCatalog(sqlite3* db, ChunkStore* store, const char* table, const int64_t* rowids,
                                  int32_t count) {
  if (count <= 0) return SQLITE_OK;
  const uint64_t n = static_cast<uint64_t>(count);
  // One block holds the ids and, behind them, a flag byte for each: 3 ids take 24 bytes plus 3,
  // with the flags at offset 24. The ids come first because they need the stricter alignment.
  auto* sorted = static_cast<int64_t*>(sqlite3_malloc64((sizeof(int64_t) + 1) * n));
  if (sorted == nullptr) return SQLITE_NOMEM;
  auto* taken = reinterpret_cast<uint8_t*>(sorted + count);
  std::copy(rowids, rowids + count, sorted);
  // RowidsToDrop finds ids by binary search, which needs them ascending; the caller's array is
  // left untouched.
  std::sort(sorted, sorted + count);
  std::fill(taken, taken + count, uint8_t{0});
  RowidsToDrop drop(sorted, taken, count);
  const int rc = rewriteAndStore(db, store, table, false, &drop, nullptr);
  sqlite3_free(sorted);
  return rc;
}
