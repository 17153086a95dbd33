// Helpers for the writer lock and refresh tests: stores opened on one file the way separate
// connections open it, and a writer that appends commits under them.
#pragma once

#include <string>
#include <vector>

#include "chunkstore/chunk_store.h"
#include "store_fixture.h"

// An open store, closed by the destructor.
class OpenedStore {
 public:
  explicit OpenedStore(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                            SQLITE_OPEN_MAIN_DB,
                       sqlite3_vfs* vfs = nullptr);
  ~OpenedStore();
  OpenedStore(const OpenedStore&) = delete;
  OpenedStore& operator=(const OpenedStore&) = delete;

  ChunkStore* operator->() { return &store_; }
  ChunkStore* get() { return &store_; }
  int openResult() const { return openRc_; }

 private:
  ChunkStore store_{};
  int openRc_;
};

// The head commit chunk's bytes for a label; commits put it in the store so that the moved-file test
// can recognise the history.
std::string commitChunk(const std::string& label);

// Commits, as a writing connection does (lock, puts, refs, commit, unlock), the chunks and the head's
// commit chunk with every branch at that head (the first branch is the default). SQLITE_OK or the
// first error, after which the edits are rolled back.
int commitBranches(ChunkStore* writer, const std::vector<std::string>& branches, const std::string& head,
                   const std::vector<std::string>& chunks = {});

// Creates the store at path with one commit, branch main at the head, and closes it.
int seedStore(const std::string& path, const std::string& head = "c1");

// The head of a branch in the loaded refs model; an empty hash when absent.
ProllyHash branchHead(const ChunkStore* store, const std::string& name);
