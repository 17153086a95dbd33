// The first pass of a catalog merge: every tree of ours' catalog is matched with the ancestor's and
// theirs' trees and kept, taken from theirs, row-merged (re-laid first when a side changed the
// table's columns) or dropped; merges that cannot be done are refused and schema conflicts are
// recorded. Then the trees ours dropped but theirs changed, the schema table, and the index roots
// the row merges rewrote. Trees only theirs has are left to the second pass.
#pragma once

#include "merge/table_data_merge.h"

// Runs the pass over the context (its `sides` index must cover its arrays, `theirsPaired` have an
// entry per theirs tree, cleared). 0, or 1 for a refusal
// with its message in the error slot (none for a schema table that cannot be merged), or the
// failure of an operation (7 out of memory, 11 ours lacks the schema row it must take theirs'
// definition into). Merged entries borrow their names from the input catalogs.
int mergeCatalogPass1(MergePass1Context* ctx);
