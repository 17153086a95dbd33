// What every successful open registers on the connection: the SQL function vaskmere_engine(), the
// engine's version-control surface, and the first commit of an empty versioned store.
#pragma once

#include "btree/prolly_btree.h"

// Registers vaskmere_engine() and then the version-control surface; the first error.
int registerVaskmereFunctions(sqlite3* db);

// After an open: registerVaskmereFunctions, then (for a versioned database that is not a read-only
// revision) the seed commit. Only running out of memory is returned; other failures are logged
// and a failed seed is tried again by the next write transaction.
int registerVaskmereFunctionsAfterOpen(sqlite3* db, Btree* opened);

// Seeds the store of a versioned handle with "Initialize data repository" when it is empty; the
// new commit becomes the handle's head. Remembers a failure for the next write transaction.
int prollyBtreeSeedIfNeeded(ProllyBtree* p);
