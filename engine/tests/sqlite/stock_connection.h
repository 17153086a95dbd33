// Connections for tests that need an ordinary SQLite main database beside (or instead of) the
// versioned ones the engine opens by default.
#pragma once

#include <string>

#include "btree/btree_kind.h"
#include "sqlite3.h"

// Opens a connection whose main database is a stock one, also for ":memory:" (which no URI
// parameter can pin).
inline int openStock(const std::string& path, sqlite3** db) {
  const bool versioned = vaskmereVersionedOpenEnabled();
  vaskmereSetVersionedOpenEnabled(false);
  const int rc = sqlite3_open(path.c_str(), db);
  vaskmereSetVersionedOpenEnabled(versioned);
  return rc;
}
