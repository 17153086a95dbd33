// One commit's change replayed onto the current branch as a three-way catalog merge, committed as a
// new commit with the head as its only parent: what cherry-pick, revert and every step of a rebase
// run.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// The text a replay or merge that would leave constraint violations answers in a nested savepoint,
// where they are rolled back with the savepoint.
extern const char* const kMergeNestedViolationsMessage;

// Merges base, ours and theirs into the working tables and, when that leaves neither conflicts nor
// constraint violations, commits the result on the expected head and moves the branch to it
// (resultText, 41 bytes, takes the new commit's hash). `headCatalog` is given only when ours is a
// working catalog other than the head's: the commit then holds the head plus the replayed change,
// while the working tables keep ours' other changes. `reverting` marks a revert; with `detectNoop`
// a replay that changes nothing answers 101 with everything as it was.
//
// Conflicts or violations end the call through the endings of merge-like commands under the label
// "Cherry-pick" or "Revert", which set the result: SQLITE_OK with an empty result text and the
// counts given back. Otherwise the result is the caller's to set: 5 when another connection moved
// the branch, 19 when the change cannot be separated from ours' other changes, a refusal with its
// text in *errorMessage (when given; an earlier text is freed), or another code.
int applyMergedCatalogAndCommit(sqlite3* db, sqlite3_context* context, const ProllyHash* base, const ProllyHash* ours,
                                const ProllyHash* theirs, const ProllyHash* expectedHead, const ProllyHash* headCatalog,
                                const char* message, int reverting, int detectNoop, int32_t* conflictCount,
                                int32_t* violationCount, char** errorMessage, char* resultText);
