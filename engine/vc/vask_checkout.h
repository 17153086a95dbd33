// vask_checkout: switches the connection to another branch (creating it first with -b), or restores
// named tables from the staged state or a revision; vask_connect_branch re-points the session at a
// branch without any checks, locking or bookkeeping of a checkout.
#pragma once

#include "sqlite3.h"

void vaskCheckoutFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
void vaskConnectBranchFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
