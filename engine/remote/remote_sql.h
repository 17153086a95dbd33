// The SQL surface of the remote layer: vask_remote, vask_fetch, vask_push, vask_pull, vask_clone and
// the table vask_remotes, and what their implementations share.
#pragma once

#include "btree/catalog_switch.h"
#include "chunkstore/store/chunk_store.h"
#include "remote/remote.h"
#include "sqlite3.h"

// Registers vask_remote, vask_push, vask_fetch, vask_pull and vask_clone (any number of arguments,
// direct-only), then vask_remotes; the credentials functions join between them.
int vaskmereRemoteSqlRegister(sqlite3* db);

void vaskRemoteFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskCredsNewFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskCredsFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
// vask_fetch, vask_push, vask_pull and vask_clone; the user data is the RemoteOperation.
void vaskSyncFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
extern const sqlite3_module remotesModule;

struct VaskmereTxnState;

inline constexpr const char* kRemoteBadUrlText = "failed to open remote (URL must start with file:// or http://)";

// The argument's text (null for SQL NULL). False, with the error set and the savepoints released,
// when it holds a NUL byte or memory runs out.
bool remoteSqlArgumentText(sqlite3_context* context, sqlite3* db, sqlite3_value* value, const char** text);

// Restores the saved state (consuming it) and fails the call with the code and text; when the
// restore itself fails, its code is reported instead with the engine's text.
void remoteSqlRestoreAndReport(sqlite3_context* context, sqlite3* db, VaskmereTxnState* state, int rc,
                               const char* text);

// The chunk store of the connection's main database (versioned, checked by the caller).
ChunkStore* remoteSqlMainStore(sqlite3* db);

// Releases the open savepoints, then fails the call with the code and the text (the engine's text
// for the code when there is none). Returns the code.
int remoteSqlResultError(sqlite3_context* context, sqlite3* db, int rc, const char* text);

// The text a failed remote operation reports: the remote's own message, else the fixed text of
// the code (busy, too big, refused, unauthorised), else the message of the failure the remote
// recorded (HTTP(S) remotes), else null.
const char* remoteSqlRemoteMsg(VaskmereRemote* remote, int rc);

// The same without the fixed texts: only what the remote itself says or recorded, else null.
const char* remoteSqlRemoteOwnMsg(VaskmereRemote* remote);

// The text a failed fetch or clone reports: as remoteSqlRemoteMsg, but without the fixed text of
// SQLITE_BUSY, which names a push's remote refs; these find busy only a library's writer lock.
const char* remoteSqlReceiveMsg(VaskmereRemote* remote, int rc);

// Opens the remote configured under `name`: SQLITE_NOTFOUND for a name not configured (or without a
// URL), SQLITE_CANTOPEN when the URL opens nothing, or the open's own code.
int remoteSqlOpenNamed(sqlite3* db, const char* name, RemoteOperation operation, VaskmereRemote** remote);
// Reports a failure of remoteSqlOpenNamed.
void remoteSqlReportOpenError(sqlite3_context* context, sqlite3* db, int rc);

// Finishes the remote's capture with the code, then closes it.
void remoteSqlClose(VaskmereRemote* remote, int rc);

// Puts the connection on the commit: the branch (when given) becomes its branch, its working and
// staged tables the commit's catalog (persisted for the branch), its head the commit. With kByCaller
// the store is not committed: the caller commits it with the rest of the same change.
int remoteSqlResetSessionToCommit(sqlite3* db, const char* branch, const ProllyHash& commit,
                                  HardResetCommit storeCommit = HardResetCommit::kNow);

// Runs in vask_clone between the adoption of the cloned refs and the set-up of the connection's
// working tables, while the install's writer lock is held; tests set it to act in that window. Null
// in normal use.
extern void (*remoteCloneBeforeWorkingTreeHook)(sqlite3* db);

// The procedures behind vaskSyncFunc.
void vaskFetch(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv);
void vaskPush(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv);
void vaskPull(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv);
void vaskClone(sqlite3_context* context, sqlite3* db, int argc, sqlite3_value** argv);
