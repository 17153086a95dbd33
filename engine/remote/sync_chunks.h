// Copies, from one remote to another, every chunk reachable from some roots that the destination
// lacks: breadth first, in batches of at most 256 hashes, each received chunk checked against its
// hash where it arrives (by the walk, or by a source that reads its own file) and written without
// being hashed again, and its children learnt from its own bytes. The walk runs in stages: once a
// batch is read, the next one (what is queued so far) is read on a thread of its own
// (prolly/job_thread.h) while this one is written, so a source's reads, hashing and network waits
// overlap the destination's writes; a source that starts reads ahead (an HTTP remote's requests) has
// the batch after that under way too, so that the server works on it while the answer before travels.
#pragma once

#include <cstdint>

#include "remote/remote.h"
#include "remote/sync_queue.h"

constexpr int32_t kSyncBatchSize = 256;

// SQLITE_OK when every reachable chunk the destination lacked was written to it; else the first
// failure (SQLITE_CORRUPT for a chunk that does not hash to its address or cannot be decoded,
// SQLITE_NOTFOUND for one the source lacks). Nothing is committed: the caller commits the destination.
// On success `reached` (when given) receives every hash the walk reached, each once: the roots and
// the children of every chunk it read, those it wrote and those the destination already held.
int vaskmereSyncChunks(VaskmereRemote* source, VaskmereRemote* destination, const ProllyHash* roots, int32_t count,
                       SyncQueue* reached = nullptr);
