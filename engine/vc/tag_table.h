// vask_tags: one row per tag of the store's refs (tag_name, tag_hash, tagger, email, date, message),
// read from a snapshot taken when the scan starts. An equality on tag_name reads that tag alone.
#pragma once

#include "sqlite3.h"

extern const sqlite3_module tagModule;
