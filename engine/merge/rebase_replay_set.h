// The commits a rebase replays: those reachable from the branch's head but not from the upstream,
// merge commits left out (the commits behind them are replayed), oldest first.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// *hashes (sqlite3_free, the caller's) and *count receive the set; an empty set is a null array with
// count 0. SQLITE_NOMEM, or the error of loading a commit (nothing is handed out then).
int vaskmereRebaseCollectReplaySet(sqlite3* db, const ProllyHash& head, const ProllyHash& upstream, ProllyHash** hashes,
                                   int32_t* count);
