// The files the engine and SQLite keep beside a database file named N: the engine's writer lock
// ".N-lock", and SQLite's journals "N-wal", "N-shm" and "N-journal", which a connection opening N
// replays. Whoever removes, preserves or moves a database file takes these names from here.
#pragma once

#include <string>
#include <vector>

namespace pallimer {

// SQLite's journals beside the database file databaseName.
inline std::vector<std::string> journalFileNames(const std::string& databaseName) {
  return {databaseName + "-wal", databaseName + "-shm", databaseName + "-journal"};
}

// Every side file of databaseName: the engine's writer lock, then SQLite's journals.
inline std::vector<std::string> sideFileNames(const std::string& databaseName) {
  std::vector<std::string> names{"." + databaseName + "-lock"};
  for (std::string& journal : journalFileNames(databaseName)) names.push_back(std::move(journal));
  return names;
}

}  // namespace pallimer
