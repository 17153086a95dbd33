// Bringing a btree in line with its branch as stored: at transaction start another connection or
// process may have committed, moved the branch or rewritten its working set.
#pragma once

#include "btree/prolly_btree.h"

// Loads the session branch's state (without trusting a working set of an older head) into the
// session and, with loadCatalog, installs its working catalog unless it is the committed one.
int btreeReloadBranchWorkingStateInto(ProllyBtree* p, int loadCatalog, ProllyHash* working);

// Reloads when another connection of this process committed since this btree last looked.
int btreeRefreshSharedWorkingState(ProllyBtree* p);

// Picks up other processes' commits from the file and reloads when the branch moved.
int btreeRefreshFromDisk(ProllyBtree* p);
