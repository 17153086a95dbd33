// Which btree serves a database SQLite opens: SQLite's own for temporary and ephemeral databases,
// attached in-memory databases and existing SQLite files; a versioned one for everything else,
// optionally at a revision named after the file ("notes.db@main", "notes.db/<commit>").
#pragma once

#include "sqlite3.h"

struct BtreeKind {
  bool versioned = false;
  char* filePart = nullptr;        // sqlite3_malloc copy when a revision was split off, else null
  const char* revision = nullptr;  // points into the file name, or null
};

// Whether new files open versioned: on by default. Tests that need an ordinary SQLite database
// can switch it off around their open.
bool vaskmereVersionedOpenEnabled();
void vaskmereSetVersionedOpenEnabled(bool enabled);

// Applies the rules in order; the first that applies decides. SQLITE_CANTOPEN when no VFS exists
// for the file checks; SQLITE_NOMEM; the VFS's error of an existence or size check.
int chooseBtreeKind(sqlite3_vfs* vfs, const char* name, sqlite3* db, int btreeFlags, int vfsFlags, BtreeKind* kind);
