// The refs model of a store: the default branch and the branches, tags, remotes, remote-tracking
// branches and AUTOINCREMENT sequences. Strings are NUL-terminated copies from the SQL engine's
// allocator, owned by their entry. Arrays keep insertion order, which the refs blob preserves.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

struct ChunkStoreBranch {
  char* name;
  ProllyHash commitHash;      // head commit
  ProllyHash workingSetHash;  // all zero when the branch has no working set
};

struct ChunkStoreTag {
  char* name;
  ProllyHash commitHash;
  char* tagger;
  char* email;
  int64_t time;  // seconds since the Unix epoch, as the caller supplied it
  char* message;
};

struct ChunkStoreRemote {
  char* name;
  char* url;
};

struct ChunkStoreTracking {
  char* remoteName;
  char* branchName;
  ProllyHash commitHash;
};

struct ChunkStoreSequence {
  char* name;     // the SQL table's name
  int64_t value;  // the largest AUTOINCREMENT key issued
};

struct RefsState {
  char* defaultBranch;  // null reads as "main"
  ChunkStoreBranch* branches;
  int32_t branchCount;
  ChunkStoreTag* tags;
  int32_t tagCount;
  ChunkStoreRemote* remotes;
  int32_t remoteCount;
  ChunkStoreTracking* tracking;
  int32_t trackingCount;
  ChunkStoreSequence* sequences;
  int32_t sequenceCount;
};

// Each frees every string of every entry of one array and the array, and zeroes pointer and count.
void chunkStoreFreeBranches(RefsState* refs);
void chunkStoreFreeTags(RefsState* refs);
void chunkStoreFreeRemotes(RefsState* refs);
void chunkStoreFreeTracking(RefsState* refs);
void chunkStoreFreeSequences(RefsState* refs);
// Frees the five arrays and the default branch name and zeroes the record.
void chunkStoreFreeRefsState(RefsState* refs);
