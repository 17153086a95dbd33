// A library in an empty folder whose connections go through the recording VFS, and the run they make
// of it, operation by operation. After each operation the files the events built must be the files
// the folder holds; the library state is read from a copy of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk_model.h"
#include "recorded_run.h"
#include "recording_vfs.h"
#include "sqlite3.h"
#include "store_fixture.h"

namespace crash {

class RecordedLibrary {
 public:
  static constexpr const char* kLibrary = "library.vaskmere";

  RecordedLibrary();
  ~RecordedLibrary();
  RecordedLibrary(const RecordedLibrary&) = delete;
  RecordedLibrary& operator=(const RecordedLibrary&) = delete;

  // A new connection to the library (the first one creates it), open until closeAll.
  sqlite3* connect();
  // Closes one connection.
  void disconnect(sqlite3* db);
  // Runs the step as the next operation of the run.
  void operation(const std::string& description, const std::function<void()>& step);
  // Closes every connection as one operation.
  void closeAll();

  RecordedRun run() const;

 private:
  TempDir folder_;
  TempDir scratch_;
  std::unique_ptr<RecordingVfs> vfs_;
  std::vector<sqlite3*> connections_;
  DiskModel disk_;
  size_t applied_ = 0;
  std::vector<RecordedOperation> operations_;
  std::vector<std::string> problems_;
};

}  // namespace crash
