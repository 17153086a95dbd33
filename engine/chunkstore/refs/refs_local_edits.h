// A connection's refs edits kept across a reload from disk. Edits become durable only with the next
// commit; when another connection committed meanwhile, the store reloads the file and merges its own
// edits (ours, rootHash) over the refs found there (theirs) against the refs of the last commit it
// knew (the base, committedRootHash). A conflict is SQLITE_BUSY_SNAPSHOT, and the connection keeps
// its own model, rootHash and base, so that a retry merges again.
#pragma once

#include "chunkstore/store/chunk_store.h"

// Moves the refs model out of the store, leaving it empty; and frees a model moved out.
void chunkStoreDetachSavedRefsState(ChunkStore* store, RefsState* saved);
void chunkStoreFreeSavedRefsState(RefsState* saved);

// 1 and the root hash of the file's last commit record (sealed and valid); 0 when the file is shorter
// than one record or the record does not check.
int chunkStoreReadDiskRefsHash(ChunkStore* store, ProllyHash* rootHash);

// After a reload with saved (ours) detached: when nobody else committed since base, puts ours back;
// else merges ours over the reloaded model and stores the result as the new rootHash. SQLITE_OK;
// SQLITE_BUSY_SNAPSHOT for a conflict or an unreadable base; SQLITE_NOMEM. On failure the saved
// model, rootHash = ours and committedRootHash = base are put back. saved is consumed either way.
int chunkStoreRestoreOrMergeLocalRefs(ChunkStore* store, RefsState* saved, const ProllyHash* ours,
                                      const ProllyHash* base);

// A full reload that keeps this connection's refs edits (when it has pending chunks and rootHash
// differs from committedRootHash) by merging them over the reloaded refs. SQLITE_BUSY_SNAPSHOT while
// this connection has uncommitted log chunks or on a conflict; or the reload's error, after which the
// store and its refs are as they were.
int chunkStoreReloadFromDiskPreservingLocalRefs(ChunkStore* store);

// Takes the writer lock and refreshes as chunkStoreLockAndRefreshChanged does, keeping this
// connection's refs edits across the refresh (the start of a commit). On failure the lock is not held
// and the refs model and rootHash are as they were.
int chunkStoreLockAndRefreshKeepingLocalRefs(ChunkStore* store);

// Under a writer lock held exactly once: reloads the store keeping its refs edits unless the disk is
// exactly what the store last saw. SQLITE_READONLY for a store whose file was moved or replaced.
int chunkStoreForceRefresh(ChunkStore* store);
