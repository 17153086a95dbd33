// What a store-backed remote accepts as new refs from a push of one branch, and what fetch and clone
// accept as refs from a remote before they install any of them.
#pragma once

#include <cstdint>

#include "chunkstore/refs/refs_model.h"
#include "chunkstore/store/chunk_store.h"

// The first branch of that name (null and "" both name an unnamed branch), or null.
const ChunkStoreBranch* remoteRefsFindBranch(const RefsState& refs, const char* name);

// SQLITE_OK when the update is allowed: the refs stay well formed; branches other than `branch`,
// the tags, remotes and tracking entries do not change; sequences only rise; the default branch
// stays (a first push must make `branch` the default); the new refs hold `branch`; and without
// `force` a moved branch descends from its old commit. SQLITE_CONSTRAINT when refused,
// SQLITE_MISUSE for a null or empty branch, SQLITE_NOMEM, or the decoder's error.
int vaskmereValidateScopedRefsUpdate(ChunkStore* store, const uint8_t* blob, int32_t length, const char* branch,
                                     uint32_t force);

// Refs read from a remote before fetch or clone takes anything of them: SQLITE_CORRUPT unless the
// blob is the canonical encoding of its own model (no string holds a NUL byte), branches and tags
// have names unique among their kind, tracking entries unique (remote, branch) pairs, and all those
// names are valid UTF-8 without control bytes.
int remoteCheckFetchedRefs(const RefsState& refs, const uint8_t* blob, int32_t length);
