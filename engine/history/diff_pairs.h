// The comparisons a vask_diff_<table> scan streams: pairs of two versions of one table (the from
// side and the to side), each with its label, tree, catalog, schema hash, key kind and time. Only
// versions that differ in root or schema hash make a pair.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "objects/hash_text.h"
#include "sqlite3.h"

struct DiffSide {
  char label[kHashTextLength + 1];  // a commit hash, "WORKING" or "STAGED"; forty zeros for no parent
  ProllyHash root;                  // all zero when the table is absent
  ProllyHash catalog;
  ProllyHash schema;
  uint8_t flags;  // key kind; 0 when the table is absent
  int64_t time;   // 0 for WORKING, STAGED and a missing parent
};

struct DiffPair {
  DiffSide from;
  DiffSide to;
};

using DiffPairs = SqliteArray<DiffPair>;

// One pair from one revision text to another ("WORKING" and "STAGED" in any case). Nothing for a
// null text or a revision that is not found; other failures are returned.
int diffSlicePair(sqlite3* db, const char* table, const char* from, const char* to, DiffPairs* pairs);

// The working set against the head commit. Nothing without a head.
int diffWorkingPair(sqlite3* db, const char* table, DiffPairs* pairs);

// The commit a revision names against its first parent, when it is the head or one of its
// ancestors. Nothing for a revision that does not resolve or is not reachable from the head.
int diffSingleCommitPair(sqlite3* db, const char* table, const char* revision, DiffPairs* pairs);

// The whole history from the head: the working set against the head, then every reachable commit
// that has a parent against its first parent, each commit once, depth first with the last parent
// first. A merge thus shows what it brought into its first-parent line, and every commit its own
// changes once.
int diffHistoryPairs(sqlite3* db, const char* table, DiffPairs* pairs);
