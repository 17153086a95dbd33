// The objects behind a versioned database's btree handle. A ProllyStore is one open versioned file
// of one connection (its chunk store, node cache, pager shim and open cursors); a ProllyBtree is
// the handle SQLite holds for it, owning the table catalog, the meta values, the transaction and
// savepoint state and the version-control session; a ProllyBtCursor is a cursor on one table.
#pragma once

#include <cstdint>

#include "btree/btree_ops.h"
#include "btree/pager_shim.h"
#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "prolly/cache.h"
#include "prolly/cursor.h"
#include "prolly/mut_map.h"

struct BranchState;
struct FlushedCatalog;
struct ViolationBatch;
struct ProllyBtCursor;

namespace prolly {
constexpr uint8_t kStoreReadOnly = 0x01;  // ProllyStore::flags: the chunk store was opened read-only

constexpr uint8_t kTxnNone = 0;
constexpr uint8_t kTxnRead = 1;
constexpr uint8_t kTxnWrite = 2;

constexpr int kMetaCount = 16;
constexpr int kMetaSchemaVersion = 1;
constexpr int kMetaFileFormat = 2;
constexpr int kMetaDefaultCacheSize = 3;
constexpr int kMetaLargestRoot = 4;
constexpr int kMetaTextEncoding = 5;
constexpr int kMetaUserVersion = 6;
constexpr int kMetaApplicationId = 8;
constexpr int kMetaDataVersion = 15;

constexpr uint32_t kDefaultPageSize = 4096;
constexpr uint32_t kNoMaxPageCount = 0xFFFFFFFE;

// The branch a session without a branch name is on.
constexpr const char* kDefaultBranchName = "main";
}  // namespace prolly

struct ProllyStore {
  ChunkStore chunkStore;
  ProllyCache cache;
  PagerShim* pPager;
  sqlite3* db;              // its busy handler serves a busy store lock
  ProllyBtCursor* pCursor;  // every open cursor on this store, linked through pNext
  uint8_t flags;            // prolly::kStoreReadOnly
  uint32_t pageSize;
  uint32_t commitGeneration;  // one more per committed write transaction, never 0
  uint32_t refCount;
  uint32_t incrblobCursorCount;
  uint8_t commitInProgress;  // a commit or rollback is serializing the catalog
  int64_t cacheByteLimit;    // the node cache's budget at most (vaskmere_node_cache); 0 for none
};

// The session fields that describe the working state: what the branch's working set stores
// besides the working catalog, and what commits and savepoints keep copies of.
struct ProllyWorkingState {
  ProllyHash staged;  // staged catalog
  uint8_t mergeActive;
  uint8_t pendingReplay;  // conflicts or violations of a replayed commit await resolution
  ProllyHash mergeCommit;
  ProllyHash conflicts;   // merge-conflicts chunk; non-empty = unresolved conflicts
  ProllyHash violations;  // constraint-violations chunk
  uint8_t rebaseState;    // 0 = no rebase; bit 0 mirrors to the second branch, bit 1 marks it done
  ProllyHash rebaseCommit1;
  ProllyHash rebaseCommit2;
};

// The version-control session of a connection on its main database. Strings are sqlite3_malloc
// copies owned by the session.
struct ProllySession {
  char* branchName;  // null = "main"
  char* authorName;
  char* authorEmail;
  uint8_t readOnlyRevision;  // opened at a commit rather than a branch
  ProllyHash head;           // the commit the working tables descend from
  ProllyWorkingState work;
  char* rebaseBranch1;  // the branch current when the rebase started, at most 63 bytes
  char* rebaseBranch2;  // the default branch at that time, at most 63 bytes
  char* mergeSourceSpec;
  ProllyHash mergeSourceHash;
};

// One table's pending edits as a savepoint level holds them.
struct SavedPendingMap {
  uint32_t tableNumber;
  ProllyMutMap* map;
};

// One catalog entry as it was when a savepoint level captured the catalog.
struct SavedTableEntry {
  uint32_t tableNumber;
  ProllyHash root;
  ProllyHash schemaHash;
  uint8_t flags;
  uint8_t tableRootKnown;
  uint8_t tableRoot;
  char* name;
};

// A table's pending edits moved into a level because they were flushed while it was open.
struct DetachedPendingMap {
  uint32_t tableNumber;
  ProllyMutMap* map;
};

struct ProllySavepoint {
  SavedPendingMap* tables;         // one per captured entry, sorted by table number
  SavedTableEntry* capturedTables;  // one per captured entry
  uint8_t hasTables;
  uint8_t statement;  // a statement level; else a named (user savepoint or transaction) level
  uint8_t captured;
  uint8_t schemaChanged;
  uint8_t schemaTableWritten;
  DetachedPendingMap* detached;
  int32_t detachedCount;
  int32_t detachedCapacity;
  int32_t capturedCount;
  uint32_t nextTable;
  uint32_t largestRoot;  // meta slot 4
  ProllyWorkingState work;
  char* rebaseBranch1;
  char* rebaseBranch2;
  uint32_t meta[prolly::kMetaCount];
  // The store's AUTOINCREMENT counters as they were when the level opened, kept at their first
  // change since (sequencesKept), which a rollback to the level puts back.
  RefsState sequences;
  uint8_t sequencesKept;
};

struct ProllyBtree {
  Btree base;  // db and pOps (= &prollyBtreeOps)
  ProllyStore* pStore;
  uint8_t txnState;         // prolly::kTxnNone, kTxnRead or kTxnWrite
  int32_t dataVersionOffset;  // added to the pager shim's data version for meta slot 15
  uint32_t knownGeneration;  // the store's commit generation this catalog was loaded or committed at
  uint32_t knownReloads;     // the store's reload count when this btree last compared itself with its branch
  TableCatalog catalog;
  uint32_t iNextTable;
  uint32_t meta[prolly::kMetaCount];
  void* pSchema;
  void (*xFreeSchema)(void*);
  uint8_t schemaChanged;       // meta slot 1 written in this write transaction
  uint8_t schemaTableWritten;  // table 1 received a row in this write transaction
  uint8_t schemaRowFilter;     // hide five-NULL schema rows left by an out-of-memory rollback
  uint8_t reloadNeeded;        // restoring the committed state failed; the next write reloads
  uint8_t seedPending;         // seeding the empty store failed at open; the next write tries again
  uint32_t maxPageCount;
  // savepoint stack
  // The store's AUTOINCREMENT counters as the write transaction found them, kept at their first
  // change in it, for a rollback to the transaction's own savepoint, which leaves it open.
  RefsState sequencesAtBegin;
  uint8_t sequencesAtBeginKept;
  int32_t savepointCount;
  int32_t savepointCapacity;
  ProllySavepoint* savepoints;
  // committed state
  ProllyHash committedCatalog;
  ProllyWorkingState committedWork;
  uint32_t committedMeta[prolly::kMetaCount];
  // catalog blob cache: the serialized catalog of the last commit
  uint8_t* catalogBlob;
  int32_t catalogBlobLength;
  ProllyHash catalogBlobHash;
  FlushedCatalog* flushedCatalog;  // the working catalog flushed last (flushed_catalog.h)
  // What a layer above derived from the schema and keeps for the connection (its users check it
  // against a schema mark, btree/schema_mark.h); freed with the btree.
  void* derivedSchema;
  void (*xFreeDerivedSchema)(void*);
  ProllySession session;
  ViolationBatch* violationBatch;  // the open batch of a constraint check (merge/violations_store.h)
  struct ProllyTableStream* tableStream;  // entries streamed in key order into a new tree (table_stream.h)
  int32_t tableStreamError;               // its failure to write, until a rollback past its start
  int32_t tableStreamErrorLevel;          // savepoint levels open when that stream began
};

namespace prolly {
// ProllyBtCursor::eState
constexpr uint8_t kCursorValid = 0;
constexpr uint8_t kCursorInvalid = 1;
constexpr uint8_t kCursorSkipNext = 2;
constexpr uint8_t kCursorRequireSeek = 3;
constexpr uint8_t kCursorFault = 4;

// ProllyBtCursor::curFlags
constexpr uint8_t kCurWrite = 0x01;
constexpr uint8_t kCurKeyValid = 0x02;
constexpr uint8_t kCurOverflowValid = 0x04;
constexpr uint8_t kCurAtLast = 0x08;
constexpr uint8_t kCurIncrblob = 0x10;
constexpr uint8_t kCurPinned = 0x40;
constexpr uint8_t kCurKeptDelete = 0x80;

// ProllyBtCursor::mergeSrc
constexpr uint8_t kMergeFromTree = 0;
constexpr uint8_t kMergeFromPending = 1;
constexpr uint8_t kMergeFromBoth = 2;

constexpr int kCursorInlineKeySize = 40;
}  // namespace prolly

struct ProllyBtCursor {
  BtCursor base;  // pBtree (the owning ProllyBtree) and pOps (= &prollyCursorOps)
  uint8_t eState;
  uint8_t curFlags;
  uint8_t hints;
  int32_t skipNext;  // skip-next: sign of the step already taken; fault: the error code
  ProllyStore* pStore;
  ProllyBtCursor* pNext;  // next cursor of the store
  uint32_t iTable;
  uint8_t curIntKey;
  KeyInfo* pKeyInfo;
  ProllyCursor tree;
  ProllyMutMap* pMutMap;  // the table's pending edits, shared with its catalog entry
  // payload cache of the current entry
  const uint8_t* pPayload;
  int32_t nPayload;
  uint8_t payloadOwned;
  uint8_t* pRecBuf;
  uint32_t nRecBufAlloc;
  uint8_t* pProbeRec;
  uint32_t nProbeRecAlloc;
  // sort key of the last index seek; may point at inlineKey
  uint8_t* pSeekKey;
  uint32_t nSeekKeyAlloc;
  int32_t nSeekKey;
  int32_t nSeekPrefix;
  uint8_t* pScanRec;
  uint32_t nScanRecAlloc;
  int64_t curRowid;
  uint8_t isTableRoot;
  uint8_t pinned;
  uint8_t keyInfoExact;  // whether pKeyInfo lets a key give its record back: 0 not yet asked, 1 no, 2 yes
  int32_t mutIdx;      // key-order index of the current pending entry, -1 when none
  int32_t mutPhysIdx;  // insertion-order index while physPos is set, else -1
  // the key of the last seek that missed the pending map; blob key bytes live in inlineKey
  uint32_t missKeyLength;
  int64_t missKeyInt;
  uint32_t missKeyChangeCounter;
  uint8_t inlineKey[prolly::kCursorInlineKeySize];
  uint8_t mergeActive;
  uint8_t physPos;
  uint8_t missCached;
  uint8_t treeSeekPending;
  uint8_t deferredSeek;
  uint8_t mergeSrc;  // prolly::kMergeFrom...
  int8_t lastDir;
  // saved position while eState is kCursorRequireSeek
  int64_t savedIntKey;
  uint8_t* pSavedKey;
  int32_t nSavedKey;
  // bound-key cache of the index comparison opcodes
  uint8_t* pBoundKey;
  uint32_t nBoundKeyAlloc;
  uint32_t nBoundKey;
  uint32_t nBoundFields;
};

inline ProllyBtree* prollyBtreeOf(Btree* p) { return reinterpret_cast<ProllyBtree*>(p); }
// The store behind a handle, or null for a stock handle (and for null). Whether a database is
// versioned at all is vaskmereIsVersionedBtree's question (sql/versioned_btree.cpp).
inline ProllyStore* prollyStoreOfBtree(Btree* p) {
  return p != nullptr && p->pOps == &prollyBtreeOps ? prollyBtreeOf(p)->pStore : nullptr;
}
inline ProllyBtree* cursorBtree(const ProllyBtCursor* cur) { return reinterpret_cast<ProllyBtree*>(cur->base.pBtree); }

// The session's branch, "main" when it has none.
inline const char* sessionBranchName(const ProllyBtree* p) {
  return p->session.branchName != nullptr ? p->session.branchName : prolly::kDefaultBranchName;
}

// A sqlite3_malloc copy of the text, or null for null text (and when out of memory).
char* copyOwnedString(const char* text);

// ---- Catalog and btree helpers ----

// The catalog entry with that number, or null.
TableEntry* findTable(const ProllyBtree* p, uint32_t tableNumber);

// The name of the table whose primary tree has that root number, from the main database's
// catalog first and then from its parsed schema; null when neither knows one.
const char* tableNameOfRoot(sqlite3* db, uint32_t tableNumber);

// Whether the blob-keyed entry is a table's primary tree (1) or an index (0); cached in the entry.
// *rc becomes SQLITE_NOMEM when a found name cannot be copied (answer 0, nothing cached).
int tableEntryIsTableRoot(ProllyBtree* p, TableEntry* entry, int* rc);

// Points the cursor's tree at its table's current root.
void refreshCursorRoot(ProllyBtCursor* cur);

// Trips every incremental-blob cursor on a blob-keyed table whose current key equals the bytes.
void prollyInvalidateIncrblobCursorsByKey(ProllyStore* store, uint32_t tableNumber, const uint8_t* key,
                                          int32_t keyLength);

// SQLITE_FULL when the pending edits would take the database past its maximum page count.
int prollyBtreeCheckMaxPageCount(ProllyBtree* p);

// The store's chunk count standing in for the database's size in pages.
uint32_t prollyBtreeCurrentPageCount(ProllyBtree* p);

// Opens savepoint levels until the btree is as deep as the connection's savepoints and statements.
// Nothing while a virtual table's savepoint method runs: SQLite counts the statement before it
// asks the modules to open their savepoints, and what a module writes then (FTS5 flushes its
// buffered terms) belongs to the state the statement's savepoint restores, not to the statement.
int alignSavepoints(ProllyBtree* p);

// Captures the tables of every statement level that has not captured yet.
int capturePendingStatementLevels(ProllyBtree* p);

// Before a change of the store's AUTOINCREMENT counters inside a write transaction: the transaction
// and each open level that has not kept them yet keep them as they are, which is how they were when
// it began or opened.
int keepSequencesForRollbacks(ProllyBtree* p);

// ---- Savepoints and pending maps ----

int pushSavepoint(ProllyBtree* p, int statement);
int captureSavepointTables(ProllyBtree* p, ProllySavepoint* level);
void freeSavepointTables(ProllySavepoint* level);
// Frees every level and leaves the stack empty (the array is kept).
void freeAllSavepoints(ProllyBtree* p);

int snapshotPendingForFlush(ProllyBtree* p, uint32_t tableNumber, ProllyMutMap** mapSlot, ProllyMutMap** toFlush,
                            int* moved);
int ensureMutMap(ProllyBtCursor* cur);
int flushMutMap(ProllyBtCursor* cur);
int flushPendingForTable(ProllyBtree* p, ProllyStore* store, TableEntry* entry, int keepMap);

// ---- Cursor state shared with the cursor moves ----

// Saves a valid or skip-next cursor's key before its table changes.
int saveCursorPosition(ProllyBtCursor* cur);

// Puts every cursor of the store on the table (all tables for 0) into the fault state with rc.
void invalidateCursors(ProllyStore* store, uint32_t tableNumber, int rc);

// Fault state with rc for one cursor: merge position cleared, tree released.
void tripCursor(ProllyBtCursor* cur, int rc);

// The pending entry the cursor is on, or null: by insertion index while physPos is set, else by
// key-order index (the map is ordered first).
int currentMutMapEntry(ProllyBtCursor* cur, ProllyMutMapEntry** entry);

// Empties the cursor's payload cache, freeing an owned buffer.
void clearPayloadCache(ProllyBtCursor* cur);

// Detaches the cursor from its pending map and resets its pending position.
void dropCursorPendingMap(ProllyBtCursor* cur);

// ---- Session and working set ----

// Frees every string the session owns and zeroes it.
void freeSessionStrings(ProllySession* session);

// The fields a branch's working set stores, except its working catalog and head, into the session:
// the names move from the state to the session (old ones freed), pending replay is cleared.
void takeStoredWorkingState(ProllySession* session, BranchState* state);

// The branch state the session describes, with the given working catalog; the names are borrowed.
BranchState sessionBranchState(const ProllyBtree* p, const ProllyHash& working);

// Every prepared statement of the connection re-prepares, and its parsed schemas are dropped.
void expireStatementsAndSchemas(sqlite3* db);

// The next store commit generation; 0 is skipped.
inline uint32_t nextCommitGeneration(uint32_t generation) { return generation + 1 == 0 ? 1 : generation + 1; }

// Copies the session's working state and meta values into the committed copies.
void captureCommittedState(ProllyBtree* p);

// The connection's main btree when it is a versioned one with a store, else null.
ProllyBtree* mainProllyBtree(sqlite3* db);
