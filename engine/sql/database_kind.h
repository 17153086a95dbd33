// Which databases of a connection are versioned, as the engine's rules inside SQLite ask it.
#pragma once

#include "btree/btree_ops.h"

// A btree whose operations are not SQLite's own stock file.
inline bool isVersionedBtree(const Btree* p) { return p != nullptr && p->pOps != &origBtreeVtOps; }
