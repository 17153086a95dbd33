// What the file on disk holds compared with what a store last saw of it: its last commit record and
// the branch heads it records.
#pragma once

#include <cstdint>

#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/chunk_store.h"

// Reads the commit record (tag 2 and a sealed manifest) at offset. The seal is checked with the
// offset mixed in and, failing that, without it; with validate the manifest must also pass the root
// record rules. SQLITE_OK with the decoded manifest; SQLITE_CORRUPT when a check fails;
// SQLITE_IOERR_SHORT_READ past the end of the file; another read error.
int chunkStoreReadCommitRecord(ChunkStore* store, int64_t offset, bool validate, ManifestFields* manifest);

// True only when the file is exactly what this store last saw: not moved, its size the end of the log,
// and its last commit record valid and naming rootHash.
bool chunkStoreDiskStateMatchesMemory(ChunkStore* store);

// The head of the branch as the disk holds it, without changing the loaded model and whatever edits
// the model holds that were never committed: from the refs blob of the disk's root when the disk
// matches the store (of the last commit when the store has no file), else from a second store opened
// on the file. found is 0 for a missing branch; commit (may be null) receives the head. SQLITE_OK,
// or the error of reading the blob or of the open.
int chunkStoreReadDiskBranchTip(ChunkStore* store, const char* name, ProllyHash* commit, int* found);
