// The AUTOINCREMENT counters of a merge whose two sides both changed sqlite_sequence: per table the
// larger counter wins, so the merged table never hands out a rowid either side has used.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// The merged sqlite_sequence tree: ours' rows, each raised to theirs' counter of the same table
// when that is larger, plus theirs' rows of tables that neither ours nor the ancestor has a row for
// (tables theirs added). Rows that are not (name, integer) are kept as ours has them and ignored on
// theirs' side. SQLITE_OK, SQLITE_NOMEM, or the trees' errors.
int mergeSequenceCounters(sqlite3* db, const ProllyHash& ancestorRoot, const ProllyHash& oursRoot,
                          const ProllyHash& theirsRoot, uint8_t flags, ProllyHash* merged);
