// Tags: lasting names for commits, with a tagger, an e-mail address, a time and a message.
// vask_tag creates (at the head or at a revision) and deletes them through the guarded refs
// transaction; the read-only table vask_tags lists them.
#pragma once

#include "sqlite3.h"

void vaskTagFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_tag and the vask_tags table.
int vaskmereTagRegister(sqlite3* db);
