// Commits and catalog hashes on a connection: the same routines as commit_object.h, working on the
// chunk store of the connection's main database and taking the author defaults from its session.
// A connection whose main database is an ordinary SQL file, or has no chunk store, answers
// SQLITE_ERROR.
#pragma once

#include "btree/prolly_btree.h"
#include "objects/commit_object.h"

// The author and e-mail the session has configured (either may be null; null for no btree).
VaskmereSessionAuthor vaskmereSessionAuthorOf(const ProllyBtree* p);

// vaskmereCreateAndStoreCommitOnStore on the connection's store with its session's author.
int vaskmereCreateAndStoreCommit(sqlite3* db, const VaskmereCommitRequest& request, ProllyHash* commitHash);

// vaskmereLoadCommitFromStore on the connection's store.
int vaskmereLoadCommit(sqlite3* db, const ProllyHash* commitHash, VaskmereCommit* commit);

// SQLITE_OK when the hash names a loadable commit, else the code of vaskmereLoadCommit.
int vaskmereValidateCommitHash(sqlite3* db, const ProllyHash* commitHash);

// The root catalog hash of the commit; the loader's error otherwise.
int vaskmereCommitCatalogHash(sqlite3* db, const ProllyHash* commitHash, ProllyHash* catalog);

// Writes the btree's pending edits, serializes its table catalog and stores the blob as a pending
// chunk: the hash names the btree's current tables. SQLITE_ERROR for a handle that is not a
// versioned btree with a store.
int vaskmereFlushBtreeCatalogToHash(ProllyBtree* p, ProllyHash* catalog);

// The same for the connection's main database.
int vaskmereFlushCatalogToHash(sqlite3* db, ProllyHash* catalog);
