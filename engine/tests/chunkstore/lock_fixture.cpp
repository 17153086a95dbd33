#include "lock_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/refs_blob.h"

OpenedStore::OpenedStore(const std::string& path, int flags, sqlite3_vfs* vfs)
    : openRc_(chunkStoreOpen(&store_, vfs, path.c_str(), flags)) {}

OpenedStore::~OpenedStore() { chunkStoreClose(&store_); }

std::string commitChunk(const std::string& label) { return "commit object " + label; }

void commitBranches(ChunkStore* writer, const std::vector<std::string>& branches, const std::string& head,
                    const std::vector<std::string>& chunks) {
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(writer, nullptr), SQLITE_OK);
  std::vector<std::string> all = chunks;
  all.push_back(commitChunk(head));
  for (const std::string& chunk : all) {
    ASSERT_EQ(chunkStorePut(writer, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int32_t>(chunk.size()),
                            nullptr),
              SQLITE_OK);
  }
  std::vector<BranchSpec> specs;
  for (const std::string& name : branches) specs.push_back({name, hashOf(commitChunk(head))});
  csFreeRefsState(&writer->refs);
  writer->refs = makeRefs(specs);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(csSerializeRefsBlob(&writer->refs, &blob, &length), SQLITE_OK);
  EXPECT_EQ(chunkStorePut(writer, blob, length, &writer->rootHash), SQLITE_OK);
  sqlite3_free(blob);
  EXPECT_EQ(chunkStoreCommit(writer), SQLITE_OK);
  chunkStoreUnlock(writer);
}

void seedStore(const std::string& path, const std::string& head) {
  OpenedStore writer(path);
  ASSERT_EQ(writer.openResult(), SQLITE_OK);
  commitBranches(writer.get(), {"main"}, head, {"first data of " + head});
}

ProllyHash branchHead(const ChunkStore* store, const std::string& name) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    if (name == store->refs.branches[i].name) return store->refs.branches[i].commitHash;
  }
  return ProllyHash{};
}
