// Revision texts resolved on a connection: the routines of revision.h and merge_base.h on the
// chunk store of the connection's main database with its session's head, and the catalogs named
// "WORKING" and "STAGED". A connection whose main database is not versioned or has no chunk store
// answers SQLITE_ERROR. Result codes only: the calling procedure chooses the words.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// vaskmereResolveRefOnStore with the session's head.
int vaskmereResolveRef(sqlite3* db, const char* revision, ProllyHash* commit);

// vaskmereResolveBaseRefOnStore with the session's head.
int vaskmereResolveBaseRef(sqlite3* db, const char* name, ProllyHash* commit);

// Replaces the hash by the commit's parent at the 0-based index; SQLITE_NOTFOUND when there is
// none; the load error of the commit. Unchanged on failure.
int vaskmereSelectParent(sqlite3* db, ProllyHash* commit, int32_t parentIndex);

// The catalog a revision text names. No text: the head commit's catalog (all zero before the first
// commit). "WORKING" (any letter case): the current tables' catalog when they differ from the head
// (stored as a chunk), else the working catalog of the branch's stored working set. "STAGED" (any
// letter case): the staged catalog, or the head's when nothing is staged. Both are SQLITE_NOTFOUND
// on a database opened at a read-only revision. Any other text: the catalog of the commit it names.
int vaskmereResolveCatalogHashForRef(sqlite3* db, const char* revision, ProllyHash* catalog);

// vaskmereFindAncestorOnStore on the connection's store.
int vaskmereFindAncestor(sqlite3* db, const ProllyHash* a, const ProllyHash* b, ProllyHash* base);
