// Replaying an interactive rebase's plan on the working branch: each group (a pick or reword with
// the squash and fixup rows after it) is merged step by step onto the working tables and becomes
// one commit advanced onto the working branch.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "merge/rebase_plan.h"
#include "sqlite3.h"

// Applies one row's change (its commit against its first parent) onto `in`: the merged catalog in
// *out, installed as the connection's tables. SQLITE_CONSTRAINT when the step left conflicts or
// constraint violations; SQLITE_ERROR for a commit without parent; SQLITE_EMPTY for an empty first
// parent; the first failure otherwise.
int rebaseApplyPlanRowCatalog(sqlite3* db, const RebasePlanRow& row, const ProllyHash& in, ProllyHash* out);

// Replays the group starting at `first` (a pick or reword); *catalog and *head follow the working
// branch, *next is the index to go on from (count at the end of the plan). A group whose changes
// cancel out makes no commit.
int rebaseReplayPlanGroup(sqlite3* db, const RebasePlanRow* plan, int32_t count, int32_t first, ProllyHash* catalog,
                          ProllyHash* head, int32_t* next);
