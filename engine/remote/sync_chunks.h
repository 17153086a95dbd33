// Copies, from one remote to another, every chunk reachable from some roots that the destination
// lacks: breadth first, in batches of at most 256 hashes, each received chunk checked against its
// hash before it is written, and its children learnt from its own bytes.
#pragma once

#include <cstdint>

#include "remote/remote.h"

constexpr int32_t kSyncBatchSize = 256;

// SQLITE_OK when every reachable chunk the destination lacked was written to it; else the first
// failure (SQLITE_CORRUPT for a chunk that does not hash to its address or cannot be decoded,
// SQLITE_NOTFOUND for one the source lacks). Nothing is committed: the caller commits the destination.
int vaskmereSyncChunks(VaskmereRemote* source, VaskmereRemote* destination, const ProllyHash* roots, int32_t count);
