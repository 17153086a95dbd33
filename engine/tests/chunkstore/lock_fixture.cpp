#include "lock_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "chunkstore/chunk_store_ops.h"

OpenedStore::OpenedStore(const std::string& path, int flags, sqlite3_vfs* vfs)
    : openRc_(chunkStoreOpen(&store_, vfs, path.c_str(), flags)) {}

OpenedStore::~OpenedStore() { chunkStoreClose(&store_); }

std::string commitChunk(const std::string& label) { return "commit object " + label; }

void commitBranches(ChunkStore* writer, const std::vector<std::string>& branches, const std::string& head,
                    const std::vector<std::string>& chunks) {
  std::vector<BranchSpec> specs;
  for (const std::string& name : branches) specs.push_back({name, hashOf(commitChunk(head))});
  RefsState refs = makeRefs(specs);
  std::vector<std::string> all = chunks;
  all.push_back(commitChunk(head));
  EXPECT_EQ(appendCommit(writer, all, refs), SQLITE_OK);
  csFreeRefsState(&refs);
}

void seedStore(const std::string& path, const std::string& head) {
  StoreOnFile writer(path);
  ASSERT_EQ(writer.openResult(), SQLITE_OK);
  commitBranches(writer.get(), {"main"}, head, {"first data of " + head});
}

ProllyHash branchHead(const ChunkStore* store, const std::string& name) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    if (name == store->refs.branches[i].name) return store->refs.branches[i].commitHash;
  }
  return ProllyHash{};
}
