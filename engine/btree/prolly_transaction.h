// What the transaction, savepoint and commit operations of a versioned btree share: putting the
// committed state back, ending a transaction, and telling SQLite that its parsed schema is stale.
#pragma once

#include "btree/prolly_btree.h"

// Puts the last committed (or loaded) catalog, session fields and meta values back. Cursors of
// this btree lose their pending maps first.
int restoreFromCommitted(ProllyBtree* p);

// Whether SQLite's parsed schema of the database must be discarded after a rollback.
bool schemaIsStale(ProllyBtree* p);

// The same for a rollback to the savepoint level: only a schema change made since the level opened
// makes it stale. One made before it (an ANALYZE that created its statistics table earlier in the
// transaction) still holds after the rollback, and discarding the schema for it would hand later
// statements new virtual-table instances that the transaction's savepoint, rollback and commit
// calls never reach (FTS5 would keep reading a structure the rollback removed). A statement's own
// undo finds it stale only when the statement changed the schema cookie, as SQLite assumes.
bool schemaIsStaleSince(ProllyBtree* p, const ProllySavepoint* level);

// Clears the btree's schema object.
void clearSchemaObject(ProllyBtree* p);

// Clears the schema object, expires every statement of the connection and resets its schemas.
void discardConnectionSchemas(ProllyBtree* p);

// After the committed state could not be put back: nothing in memory is trusted, the next write
// transaction reloads from the store.
void forgetCommittedState(ProllyBtree* p);

// Transaction state none with every savepoint level freed and the schema flags cleared; the store
// lock is released when the btree held it.
void endTransaction(ProllyBtree* p);

// Ends the write transaction without committing.
void rollbackAbandonWriteTxn(ProllyBtree* p, ProllyStore* store);

// Makes the branch's stored working set match the btree's current catalog and session, writing
// and committing only when it differs from what the branch points at.
int syncStoredWorkingState(ProllyBtree* p);
