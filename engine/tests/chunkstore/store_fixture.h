// Helpers for chunk store tests: a store opened on a file in a temporary folder, commits appended the
// way a writer appends them, and a few byte-level tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_model.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

std::string hex(const uint8_t* bytes, size_t n);
std::string hex(const ProllyHash& hash);
ProllyHash hashOf(const std::string& bytes);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A ChunkStore record opened on a file (created when missing), as an open does before loading. The
// destructor closes the file and frees everything the record points to.
class StoreOnFile {
 public:
  StoreOnFile(const std::string& path, sqlite3_vfs* vfs = nullptr);
  ~StoreOnFile();
  StoreOnFile(const StoreOnFile&) = delete;
  StoreOnFile& operator=(const StoreOnFile&) = delete;

  ChunkStore* operator->() { return &store_; }
  ChunkStore* get() { return &store_; }
  int openResult() const { return openRc_; }

 private:
  ChunkStore store_{};
  int openRc_;
};

// Frees every array and string the store points to and closes its file.
void releaseStore(ChunkStore* store);

// A refs model with the given branches (the first is the default), each at the given commit.
struct BranchSpec {
  std::string name;
  ProllyHash commit;
};
RefsState makeRefs(const std::vector<BranchSpec>& branches);

// The head of the named branch in the store's refs model, or the empty hash.
ProllyHash branchHead(const ChunkStore* store, const std::string& name);

struct AppendedCommit {
  int64_t batchPreviousEnd;
  int64_t batchStart;
  int64_t rootOffset;
  int64_t nextAppend;
  ProllyHash rootHash;
};

// Appends one batch the way a commit does: the chunks and the refs blob of refs as chunk records from
// the aligned append position, then the sealed root record; writes the header first on a new file.
// The written chunks join the writer's recent table; rootHash and fileEnd move on.
int appendCommit(ChunkStore* writer, const std::vector<std::string>& chunks, const RefsState& refs,
                 AppendedCommit* out = nullptr);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
