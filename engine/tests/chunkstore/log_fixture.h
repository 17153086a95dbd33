// A store file built commit by commit, and opening it again as a reader would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/log_capture.h"

class LogFixture : public ::testing::Test {
 protected:
  explicit LogFixture(sqlite3_vfs* vfs = nullptr) : vfs_(vfs) {}

  // Appends commit number n: two chunks of its own and the refs blob naming commit n.
  AppendedCommit commit(int n);
  // Appends commit number n with these chunks and the refs blob naming commit n.
  AppendedCommit commitChunks(int n, const std::vector<std::string>& chunks);
  // The same through a writer that knows none of the chunks before it, as another connection's would.
  AppendedCommit commitChunksFromANewWriter(int n, const std::vector<std::string>& chunks);
  static ProllyHash commitHash(int n) { return hashOf("commit " + std::to_string(n)); }

  // Opens the file as a new store and loads it.
  struct Opened {
    std::unique_ptr<StoreOnFile> store;
    int rc;
    ChunkStore* operator->() { return store->get(); }
  };
  Opened open();
  // Writes the bytes with the change made to them, clears the log capture and opens the file.
  Opened openChanged(std::vector<uint8_t> bytes, const std::function<void(std::vector<uint8_t>&)>& change);
  // The commit a loaded store stands at: 0 for an empty store, -1 for an unknown root.
  int commitOf(ChunkStore* store);

  std::vector<uint8_t> bytes() { return readFile(path_); }
  void setBytes(const std::vector<uint8_t>& b) { writeFile(path_, b); }
  void dropWriter() { writer_.reset(); }
  ChunkStore* writer();
  // The capture holds exactly this one line.
  void expectOneLine(int code, const std::string& message);
  // The same, or nothing at all when message is empty.
  void expectOnlyLine(int code, const std::string& message);

  TempDir dir_;
  std::string path_ = dir_.file("notes.vaskmere");
  LogCapture log_;
  std::vector<AppendedCommit> commits_;  // commits_[n - 1] is commit n

 private:
  sqlite3_vfs* vfs_;
  std::unique_ptr<StoreOnFile> writer_;
};
