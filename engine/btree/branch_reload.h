// Bringing a btree in line with its branch as stored: at transaction start another connection or
// process may have committed, moved the branch or rewritten its working set.
#pragma once

#include "btree/prolly_btree.h"

// Loads the session branch's state (without trusting a working set of an older head) into the
// session and, with loadCatalog, installs its working catalog unless it is the committed one.
int btreeReloadBranchWorkingStateInto(ProllyBtree* p, int loadCatalog, ProllyHash* working);

// Reloads when another connection of this process committed since this btree last looked, or when
// the store reloaded from disk meanwhile (a collection, a backup or a command took the writer lock)
// and the branch moved on.
int btreeRefreshSharedWorkingState(ProllyBtree* p);

// Picks up other processes' commits from the file and reloads when the branch moved.
int btreeRefreshFromDisk(ProllyBtree* p);

// Takes one level of the store's writer lock (chunkStoreLockAndRefreshChanged), waiting through the
// busy handler of `db` while another connection or process holds it, as SQLite's pager waits for its
// file lock: SQLITE_BUSY once the handler gives up, at once for a null `db`. changed (may be null)
// tells whether taking it adopted other writers' commits into the store.
int btreeLockStoreWaiting(sqlite3* db, ChunkStore* store, int* changed);

// Reloads the branch's working state when this btree is behind: the lock adopted other writers'
// commits (adopted), another connection of this process committed, or the catalog was never loaded.
int btreeReloadIfBehind(ProllyBtree* p, bool adopted);

// For a command that reads the branch's state and then moves it outside any SQL transaction: takes
// the writer lock (waiting as above) and brings this btree in line with the branch as stored, so
// nothing another connection committed is overwritten. Open cursors keep their view: then only the
// lock is taken. On success one level of the lock is held; release it with chunkStoreUnlock.
int btreeLockAndCatchUp(ProllyBtree* p);
