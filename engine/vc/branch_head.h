// Branch heads moved safely when several connections or processes share one database file: a
// branch moves only while its tip on disk still equals the head the caller read. All comparisons
// are made against the refs on disk after the store's writer lock is taken and the store
// refreshed, never against the connection's cached copy.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// The current branch when the session names none.
constexpr const char* kDefaultBranchName = "main";

// Takes one level of the store's writer lock and brings the store up to date; at the outermost
// level a store whose disk moved on is reloaded keeping this connection's unsaved refs edits.
// While another connection or process holds the lock it is waited for through the busy handler of
// `db` (null: SQLITE_BUSY at once). SQLITE_OK with the level held; SQLITE_READONLY when the store's
// file was moved or replaced; the lock's or the reload's error. On failure the level is not held.
int vaskmereLockAndRefreshForRefs(ChunkStore* store, sqlite3* db = nullptr);

// Confirms under the writer lock that the branch (null: kDefaultBranchName) still has the expected
// tip on disk, or does not exist there when `expected` is all zero. SQLITE_OK with one lock level
// held, which the caller releases (chunkStoreUnlock) after its own writes; SQLITE_BUSY when another
// writer moved the branch; another error. On failure the level is not held.
int vaskmereRefreshAndConfirmHeadOnStore(ChunkStore* store, const char* branch, const ProllyHash& expected);
