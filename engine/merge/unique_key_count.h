// Whether a unique index holds a changed row's key in one entry at most, told from the index's
// tree without a statement. The unique detector reads every row of a key's run through a statement
// on the index; nearly every changed row holds its key alone, and a seek in the tree that finds
// no second entry with the key's sort key tells that for less than the statement costs.
//
// The tree tells it only where its keys decide equality as the statement's comparison would: each
// value already of the type the column's affinity gives it, each collation one that sort keys keep
// (BINARY, NOCASE without a zero byte in the text, RTRIM), and the index's edits all in its tree
// (no pending edits, no stream into a new tree). Anywhere else the statement decides.
#pragma once

#include <string>

#include "btree/prolly_btree.h"

// *alone: true when the index's tree holds at most one entry whose leading fields are the key's
// (`sortKey`, the sort key of `values`, one per key column of the index); false when it holds
// more, or when the tree cannot tell. A failure to read the tree is returned.
int uniqueKeyHeldAlone(sqlite3* db, Index* index, sqlite3_value* const* values, const std::string& sortKey,
                       bool* alone);
