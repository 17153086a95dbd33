// A random workload, chosen by a seed, of two or three connections on one library, recorded one
// operation at a time: rows small and large (beyond a node's size), transactions that commit or roll
// back, savepoints, schema changes, commits, branches, checkouts, fast-forward and true merges, resets,
// collections, VACUUM and connections closed and opened again. Each operation is one statement in
// autocommit mode or one whole transaction, so it is one change a power loss must leave whole.
#pragma once

#include "recorded_run.h"

namespace crash {

RecordedRun recordWorkload(unsigned seed, int operations);

}  // namespace crash
