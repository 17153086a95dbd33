#include "vc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunkstore/chunk_store_ops.h"
#include "vc/commit_object.h"
#include "vc/hash_text.h"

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
