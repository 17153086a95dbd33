// Edits of a store's refs model: the default branch, branches, tags, remotes, remote-tracking branches
// and AUTOINCREMENT sequences, the model as a whole (stored as the refs blob, reloaded, installed,
// cleared) and snapshots of it. Edits change memory only; chunkStoreSerializeRefs stores the model as
// a pending chunk that becomes the root of the next commit. Nothing here takes a lock: callers that
// edit the model of a file-backed store hold the writer lock.
//
// Order inside each array is insertion order, except that deleting a branch, tag, remote or tracking
// entry moves the last entry into the freed slot; deleting a sequence keeps the order of the rest. The
// refs blob stores the arrays in this order, so it is part of the blob's hash.
//
// Results are SQLite's: SQLITE_ERROR for an add of a name that exists, SQLITE_NOTFOUND for an absent
// name, SQLITE_NOMEM, SQLITE_MISUSE for a null key name where the entry would be stored.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Default branch and branches. A branch is added with an all-zero working set.
int chunkStoreSetDefaultBranch(ChunkStore* store, const char* name);
int chunkStoreFindBranch(ChunkStore* store, const char* name, ProllyHash* commit);
int chunkStoreAddBranch(ChunkStore* store, const char* name, const ProllyHash* commit);
int chunkStoreUpdateBranch(ChunkStore* store, const char* name, const ProllyHash* commit);
int chunkStoreDeleteBranch(ChunkStore* store, const char* name);
// SQLITE_NOTFOUND with an all-zero hash for an absent branch.
int chunkStoreGetBranchWorkingSet(ChunkStore* store, const char* name, ProllyHash* workingSet);
int chunkStoreSetBranchWorkingSet(ChunkStore* store, const char* name, const ProllyHash* workingSet);

// Tags. A null tagger, email or message is stored as the empty string.
int chunkStoreFindTag(ChunkStore* store, const char* name, ProllyHash* commit);
int chunkStoreAddTagFull(ChunkStore* store, const char* name, const ProllyHash* commit, const char* tagger,
                         const char* email, int64_t time, const char* message);
int chunkStoreDeleteTag(ChunkStore* store, const char* name);

// Remotes. Deleting a remote also deletes its tracking entries.
int chunkStoreAddRemote(ChunkStore* store, const char* name, const char* url);
int chunkStoreSetRemoteURL(ChunkStore* store, const char* name, const char* url);
int chunkStoreDeleteRemote(ChunkStore* store, const char* name);

// Remote-tracking branches, unique by (remote name, branch name).
int chunkStoreFindTracking(ChunkStore* store, const char* remoteName, const char* branchName, ProllyHash* commit);
// Moves an existing entry or appends a new one.
int chunkStoreUpdateTracking(ChunkStore* store, const char* remoteName, const char* branchName,
                             const ProllyHash* commit);

// AUTOINCREMENT sequences, one per SQL table.
// The largest key issued; 0 when there is no entry or the store or name is null.
int64_t chunkStoreGetSequenceValue(ChunkStore* store, const char* name);
// Raises the entry to value (never lowers it) or appends it; SQLITE_MISUSE for a null store or name.
int chunkStoreBumpSequence(ChunkStore* store, const char* name, int64_t value);
void chunkStoreDropSequence(ChunkStore* store, const char* name);
// SQLITE_OK and no change when there is no entry named oldName; SQLITE_MISUSE for any null argument.
int chunkStoreRenameSequence(ChunkStore* store, const char* oldName, const char* newName);
// A deep copy of the sequences into the sequence fields of *copy (the rest stays empty; free it with
// chunkStoreFreeSequences); SQLITE_NOMEM with *copy empty.
int chunkStoreCopySequences(const ChunkStore* store, RefsState* copy);
// Puts back sequences copied before: the store takes those of *copy, which is left empty.
void chunkStoreRestoreSequences(ChunkStore* store, RefsState* copy);

// The whole model.
// Encodes the model, stores it with chunkStorePut and makes its hash rootHash; on failure rootHash is
// unchanged and the error returned (SQLITE_MISUSE when the default branch names none of the branches:
// such a root could not be loaded again).
int chunkStoreSerializeRefs(ChunkStore* store);
// Replaces the model by the blob rootHash names; nothing when rootHash is empty.
int chunkStoreReloadRefs(ChunkStore* store);
// Decodes the blob, stores it and installs it as the model and rootHash (committedRootHash stays, so
// the next commit makes it durable); clears refsLoadFailed. SQLITE_ERROR for no blob.
int chunkStoreInstallRefsBlob(ChunkStore* store, const uint8_t* blob, int32_t length);
// Frees the five arrays and empties rootHash; the default branch stays.
void chunkStoreClearRefs(ChunkStore* store);

// A whole refs model moved out of a store, with the root hashes of that moment.
struct ChunkStoreRefsSnapshot {
  RefsState refs;
  ProllyHash rootHash;
  ProllyHash committedRootHash;
};

// Moves the live model into the snapshot and gives the store a deep copy of it.
int chunkStoreSnapshotRefs(ChunkStore* store, ChunkStoreRefsSnapshot* snapshot);
// Gives the snapshot's model and root hashes back to the store and empties the snapshot.
void chunkStoreRestoreRefsSnapshot(ChunkStore* store, ChunkStoreRefsSnapshot* snapshot);
void chunkStoreDiscardRefsSnapshot(ChunkStore* store, ChunkStoreRefsSnapshot* snapshot);
