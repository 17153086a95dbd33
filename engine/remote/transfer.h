// Push, fetch and clone: moving commits between the connection's chunk store and a remote. The
// local store's refs change only under its writer lock, each time followed by a store commit.
#pragma once

#include <cstdint>
#include <functional>

#include "chunkstore/refs/refs_model.h"
#include "chunkstore/store/chunk_store.h"
#include "remote/remote.h"
#include "remote/sync_queue.h"

// Sends the local branch and moves it on the remote: refused with SQLITE_CONSTRAINT when the remote
// branch's commit is not an ancestor of the local one (unless forced), SQLITE_BUSY when the remote's
// refs changed during the push, SQLITE_ERROR when the local branch does not exist. A branch already
// at the local commit sends nothing and rewrites nothing.
int vaskmerePush(ChunkStore* store, VaskmereRemote* remote, const char* branch, uint32_t force);

// Brings one branch of the remote into the store and records it as the tracking entry (remote name,
// branch), both in one store commit; local branches are not touched. The store's writer lock is waited
// for through the busy handler of `db` (null: not at all), as for clone below. SQLITE_NOTFOUND when the remote has no refs or not that
// branch; SQLITE_CORRUPT for malformed refs or chunks; SQLITE_BUSY_SNAPSHOT when the fetched graph
// is no longer whole when it is installed.
int vaskmereFetch(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const char* remoteName,
                  const char* branch);

// What a transfer into the store reached: every chunk of its walk (see vaskmereSyncChunks), and the
// store's reloadCount when it began (see remoteCheckReachedChunks). The caller frees `reached`.
struct ReceivedGraph {
  SyncQueue reached{};
  uint32_t reloadsBefore = 0;
};

// Under the store's writer lock (taken here, nested when the caller holds it): checks that the graph
// below the fetched commit is in the store (every chunk the transfer reached; SQLITE_BUSY_SNAPSHOT when
// one is gone), then raises the store's sequences to the fetched ones and sets the tracking entry, over
// the store's current refs, and commits them with what the store holds uncommitted.
int installFetchedRefs(sqlite3* db, ChunkStore* store, const RefsState& fetched, const char* remoteName,
                       const char* branch, const ProllyHash& commit, const ReceivedGraph& received);

// Before a walk that reads nearly every chunk of a store-backed source: the source's paged index read
// into memory at once. Looked up page by page, the walk's first batches would read its pages about twice
// over before the store read it whole anyway. Other remotes are left as they are; a failure leaves the
// pages to be read as lookups need them.
void remoteReadWholeIndex(VaskmereRemote* source);

// Receives the graph below the roots from the remote into the store and commits the chunks.
int remoteReceiveInto(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const ProllyHash* roots, int32_t count,
                      ReceivedGraph* received);

// Whether a named sequence of the fetched refs is above the store's value (a missing one counts 0).
bool remoteSequencesWouldAdvance(ChunkStore* store, const RefsState& fetched);

// Why a clone failed, for the words its procedure reports.
enum class CloneFailure { kNone, kTransfer, kNotEmpty, kDefaultBranch, kOrigin, kWorkingTree };

// What the caller stores with the cloned refs: run under the install's writer lock once the refs are
// adopted, before the store commit, so that it reaches the disk in the same commit. A failure (with
// its reason in *failure) drops the install.
using CloneBeforeCommit = std::function<int(CloneFailure* failure)>;

// Whether a clone may take the store: no branch and no refs, or one branch at a commit without
// parents (the first commit).
bool vaskmereCloneTargetEmpty(ChunkStore* store);

// Brings every branch and tag of the remote into the store and installs, in one store commit, the
// remote's branches (with empty working sets), tags, sequences and default branch, plus the remote
// "origin" at `originUrl` with one tracking entry per branch, and what `beforeCommit` (when given)
// stores. The remote's own remotes and tracking entries are not taken: they name the source's
// remotes. A store that another connection committed to before the install is refused (kNotEmpty).
// A failure leaves the refs as they were. On success the store's writer lock stays held (one level)
// for the caller to release (chunkStoreUnlock).
int vaskmereClone(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const char* originUrl,
                  CloneFailure* failure, const CloneBeforeCommit& beforeCommit = {});

// Runs where another connection may still change the store before a fetch or clone installs its refs:
// before a fetch's transfer (the writer lock of its first write lasts until the install has committed)
// and between a clone's transfer and its install; tests set it to change the store there. Null in
// normal use.
extern void (*remoteBeforeInstallHook)(ChunkStore* store);
