// Library files that this process may read but not write, as a file of another user with mode 0444
// is to an ordinary user, also for a test run as root, where permissions bind nothing. While it
// lives, the default VFS of the SQL engine answers for the files as SQLite's own does for such a
// file: an open for writing gives the file read-only, saying so in its flags, and an access check
// for writing says no. Every other file and call goes to the VFS that was the default before.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace pallimer::testing {

class ReadOnlyLibraryFiles {
 public:
  // Becomes the default VFS.
  explicit ReadOnlyLibraryFiles(std::vector<std::string> paths);
  // Gives the default back; no connection may still use the files.
  ~ReadOnlyLibraryFiles();
  ReadOnlyLibraryFiles(const ReadOnlyLibraryFiles&) = delete;
  ReadOnlyLibraryFiles& operator=(const ReadOnlyLibraryFiles&) = delete;

 private:
  static ReadOnlyLibraryFiles& ownerOf(sqlite3_vfs* vfs);
  bool isReadOnly(const char* path) const;
  static int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags);
  static int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result);

  std::vector<std::string> paths_;  // canonical
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
};

}  // namespace pallimer::testing
