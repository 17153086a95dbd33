// VaskmereRemote: one endpoint of a transfer, driven only through its table of operations, so one
// chunk walk and one set of push, fetch and clone serve another database file, the connection's own
// store and (later) an HTTP(S) remote. Every operation returns an SQL engine result code; chunk and
// refs buffers it hands out come from the SQL engine's allocator and belong to the caller.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Where an HTTP(S) remote records its first failure for the application; the store-backed kinds
// have none.
struct SyncErrorCapture;

// The flag word's bit: when this remote is the destination and already holds every root, a transfer
// still walks the whole graph below them.
constexpr uint32_t kRemoteWalkPresentRoots = 1;

struct VaskmereRemote {
  int (*getChunk)(VaskmereRemote* remote, const ProllyHash* hash, uint8_t** data, int32_t* length);
  int (*putChunk)(VaskmereRemote* remote, const ProllyHash* hash, const uint8_t* data, int32_t length);
  // present[i] = 1 when chunk i is there, else 0.
  int (*hasChunks)(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t* present);
  // May be null. The caller zeroes `data`; every non-null pointer left in it is the caller's, also
  // on failure; a null one after success is a chunk the remote did not deliver.
  int (*getChunks)(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t** data, int32_t* lengths);
  // May be null. Starts the read of these hashes on the operation's thread, before the getChunks of
  // the same hashes (which may run on another thread); a walk starts at most two reads that way ahead
  // of their getChunks calls, which come in the same order. The remote does here what must stay on
  // the operation's thread (an HTTP remote asks the application's header provider for the request's
  // headers) and may send the request at once, so that the source works on it while an earlier
  // answer is read. A failure starts nothing; what it recorded is the caller's to keep or forget.
  int (*requestChunks)(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count);
  // SQLITE_NOTFOUND with a null blob when the remote has no refs yet.
  int (*getRefs)(VaskmereRemote* remote, uint8_t** blob, int32_t* length);
  // Replaces the refs after the remote's own checks; `branch` is the one branch the update is about,
  // `force` lets it move to a commit that does not descend from its current one.
  int (*setRefs)(VaskmereRemote* remote, const char* branch, uint32_t force, const uint8_t* blob, int32_t length);
  // As setRefs, only while the remote's refs blob hashes to `expected` (null: all zero, which matches
  // a remote without refs); SQLITE_BUSY otherwise.
  int (*setRefsIf)(VaskmereRemote* remote, const ProllyHash* expected, const char* branch, uint32_t force,
                   const uint8_t* blob, int32_t length);
  int (*commit)(VaskmereRemote* remote);
  // Drops what was not committed, releases locks and files, frees the remote.
  int (*close)(VaskmereRemote* remote);
  // May be null; a text the remote owns, or null.
  const char* (*errMsg)(VaskmereRemote* remote);
  // May be null; forgets the text errMsg gives, of a failure the caller does not report.
  void (*forgetErrMsg)(VaskmereRemote* remote);
  uint32_t flags;
  SyncErrorCapture* capture;
};

// A remote backed by a chunk store: the connection's own (a local remote) or one it opened on a file.
// `locked` is set while the remote holds the store's writer lock (from its first write to its commit
// or close); `db`, when set, is the connection whose busy handler taking that lock waits through. A
// file remote's `written` holds every chunk its putChunk accepted, for the check that follows a push
// into it; a local remote keeps none (capacity 0): what a fetch or clone writes into it is checked by
// looking up every chunk the walk reached.
struct StoreRemote {
  VaskmereRemote base;
  ChunkStore* store;
  sqlite3* db;
  uint32_t locked;
  ProllyHashSet written;
};

// Opens the store of another database file. `create` makes a missing file (push does; fetch, pull
// and clone read an existing one and leave nothing behind when it is missing). Null when the file
// cannot be opened, holds no chunk store, or memory runs out; *rc (when given) then says which:
// SQLITE_CANTOPEN, SQLITE_NOTADB or SQLITE_NOMEM (or the file's own error). Its writer lock is waited
// for through the busy handler of `db` when given.
VaskmereRemote* vaskmereFsRemoteOpen(sqlite3_vfs* vfs, const char* path, bool create, int* rc = nullptr,
                                     sqlite3* db = nullptr);

// Whether the chunks a walk reads from this remote come from a store-backed remote's own reads, which
// check every chunk against its hash as they read it from the file (and not from a wrapper of them).
bool remoteReadsCheckedChunks(const VaskmereRemote* remote);

// Whether this remote's putChunk is a store-backed remote's own; then storeRemotePutChecked stores
// a chunk its caller has already checked against its hash, without hashing it again.
bool remoteTakesCheckedChunks(const VaskmereRemote* remote);
int storeRemotePutChecked(VaskmereRemote* remote, const ProllyHash* hash, const uint8_t* data, int32_t length);

// The connection's own store as a remote, built in place: a source of push or the destination of a
// fetch or clone. Closing it never closes the store; its writer lock is waited for through the busy
// handler of `db` (null: not at all). SQLITE_OK.
int vaskmereLocalRemoteInit(StoreRemote* remote, ChunkStore* store, sqlite3* db);

// The operation numbers of the sync procedures, which a remote's capture records.
enum RemoteOperation : int { kRemoteFetch = 1, kRemotePush = 2, kRemotePull = 3, kRemoteClone = 4 };

// Opens the remote a URL names: "file://" followed by a path opens that file (created only for a
// push); "http://" and "https://" open an HTTP(S) remote whose capture records failures for the
// statement running the connection's sync procedure (`db` may be null); a file's writer lock is waited
// for through the busy handler of `db`. Any other URL, or a malformed
// one, opens nothing and leaves *rc at 0, which callers report as a URL they do not understand; so
// does a file URL naming no file. A file that is there but cannot be opened as a store opens nothing
// with *rc saying why (SQLITE_NOTADB for a file that is not a library).
VaskmereRemote* openRemoteByUrl(sqlite3_vfs* vfs, const char* url, RemoteOperation operation, int* rc, sqlite3* db);
