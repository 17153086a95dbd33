// The paged index over arbitrary pages. The input is cut into pages (each a u16 length and its
// bytes), each stored as a chunk record with its true hash, so the checks behind the hash are
// reached; the last page is the root. Lookups and materialisation must end in a result code.
#include <vector>

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/log_records.h"
#include "encoding/little_endian.h"
#include "fuzz_store.h"

namespace {
constexpr int64_t kPagesStart = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(kPagesStart, 0);
  int64_t rootOffset = -1;
  uint32_t rootLength = 0;
  ProllyHash rootHash{};
  for (size_t at = 0; at + 2 <= size;) {
    const size_t length = std::min<size_t>(decodeFixed16(data + at), size - at - 2);
    const uint8_t* page = data + at + 2;
    prollyHashCompute(page, length, &rootHash);
    rootOffset = static_cast<int64_t>(file.size());
    rootLength = static_cast<uint32_t>(length);
    file.resize(file.size() + kChunkRecordHeaderSize);
    encodeChunkRecordHeader(file.data() + rootOffset, rootHash, rootLength);
    file.insert(file.end(), page, page + length);
    at += 2 + length;
  }
  if (rootOffset < 0) return 0;
  FuzzStore store(file.data(), file.size());
  if (!store.ok()) return 0;
  ChunkStore* s = store.get();
  // The entry count promised is taken from the input so that short and long promises are both tried.
  const uint32_t promised = size >= 4 ? decodeFixed32(data + size - 4) % 4096 : 1;
  s->index.lazy = LazyIndexView{rootOffset, kPagesStart, rootLength, promised, rootHash, true};
  ProllyHash probes[3] = {};
  std::fill(std::begin(probes[1].bytes), std::end(probes[1].bytes), 0xFF);
  if (size >= 22) std::copy(data + 2, data + 22, probes[2].bytes);
  for (const ProllyHash& probe : probes) {
    ChunkIndexEntry entry;
    bool found = false;
    const int rc = chunkStoreIndexLookup(s, &probe, &entry, &found);
    FUZZ_REQUIRE(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOMEM);
    if (rc == SQLITE_OK && found) FUZZ_REQUIRE(entry.hash == probe && entry.offset + 4 + entry.length <= kPagesStart);
  }
  const int rc = chunkStoreMaterializeIndex(s);
  FUZZ_REQUIRE(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOMEM);
  if (rc == SQLITE_OK) {
    FUZZ_REQUIRE(!s->index.lazy.on && s->index.count == static_cast<int32_t>(promised));
    FUZZ_REQUIRE(chunkStoreValidateIndexEntries(s->index.entries, s->index.count, kPagesStart) == SQLITE_OK);
  }
  return 0;
}
