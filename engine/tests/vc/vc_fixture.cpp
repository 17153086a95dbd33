#include "vc_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "chunkstore/chunk_store_ops.h"
#include "vc/commit_object.h"
#include "vc/hash_text.h"

TempFolder::TempFolder() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/vc-test-XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FileStore::FileStore(const std::string& path) {
  EXPECT_EQ(chunkStoreOpen(&store, nullptr, path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
            SQLITE_OK);
}

FileStore::~FileStore() { chunkStoreClose(&store); }

MemoryStore::MemoryStore() {
  EXPECT_EQ(chunkStoreOpen(&store, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
            SQLITE_OK);
}

MemoryStore::~MemoryStore() { chunkStoreClose(&store); }

ProllyHash filledHash(uint8_t byte) {
  ProllyHash hash;
  std::memset(hash.bytes, byte, kProllyHashSize);
  return hash;
}

std::string hexOf(const ProllyHash& hash) {
  char text[kHashTextLength + 1];
  vaskmereHashToHex(hash, text);
  return text;
}

ProllyHash storeCommit(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message) {
  std::vector<ProllyHash> list(parents);
  VaskmereCommitRequest request{};
  if (!list.empty()) request.firstParent = list[0];
  request.catalog = filledHash(0xCA);
  request.message = message.c_str();
  request.furtherParents = list.size() > 1 ? list.data() + 1 : nullptr;
  request.furtherParentCount = list.size() > 1 ? static_cast<int32_t>(list.size() - 1) : 0;
  request.useGivenTime = true;
  request.time = 1700000000;
  ProllyHash hash{};
  EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store, VaskmereSessionAuthor{}, request, &hash), SQLITE_OK);
  return hash;
}
