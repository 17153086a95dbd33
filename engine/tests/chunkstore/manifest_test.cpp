// The manifest record: the exact bytes of a new store's header, the position-bound seal, root-record
// validation and the header read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the on-disk format: the expected bytes are built by hand, so every byte not set below has
// to be zero in the serialized header too.
TEST(Manifest, NewStoreHeaderBytes) {
  ChunkStore store{};
  store.logStart = kMinimumLogStart;
  uint8_t header[kManifestSize];
  chunkStoreSerializeManifest(&store, header);
  chunkStoreManifestSeal(header, 0);

  // The fifth byte is the format version, 12, stored little-endian.
  uint8_t expected[kManifestSize] = {0x53, 0x4D, 0x4B, 0x56, 0x0C, 0x00, 0x00, 0x00};
  expected[84] = 0xA8;  // log start 168
  // Seal: BLAKE3 of the record with a zero seal, then the position 0 as eight bytes.
  uint8_t sealed[kManifestSize + 8] = {};
  // The copy has to come before the hash is written, while bytes 124 to 143 of expected are still
  // zero. The eight bytes after the record stay zero and serve as position 0.
  std::memcpy(sealed, expected, kManifestSize);
  blake3_hash_oneshot(sealed, sizeof sealed, expected + 124, 20);
  EXPECT_EQ(hex(header, kManifestSize), hex(expected, kManifestSize));
}

// One record is checked at its own position, one byte further on, with the last argument false,
// and after a change; only the first of these accepts the seal.
TEST(Manifest, SealIsBoundToItsPosition) {
  ChunkStore store{};
  store.logStart = kMinimumLogStart;
  uint8_t record[kManifestSize];
  chunkStoreSerializeManifest(&store, record);
  // A record that was never sealed gets a state of its own, distinct from a seal that does not
  // match.
  EXPECT_EQ(chunkStoreManifestHashStateImpl(record, 1000, true), kManifestUnsealed);
  chunkStoreManifestSeal(record, 1000);
  EXPECT_EQ(chunkStoreManifestHashStateImpl(record, 1000, true), kManifestSealValid);
  EXPECT_EQ(chunkStoreManifestHashStateImpl(record, 1001, true), kManifestSealInvalid);
  EXPECT_EQ(chunkStoreManifestHashStateImpl(record, 1000, false), kManifestSealInvalid);
  // Byte 50 lies outside the seal at 124 to 143, so a single flipped bit shows that the seal
  // covers the fields as well.
  record[50] ^= 1;
  EXPECT_EQ(chunkStoreManifestHashStateImpl(record, 1000, true), kManifestSealInvalid);
}

// A valid root record at offset 5000 of a store whose log starts at 168.
struct RootRecord {
  static constexpr int64_t kOffset = 5000;
  // The log start is set before serializing because the record takes its layout from the store.
  // The batch follows a previous end of 4000, starts at 4096 and puts the next append at 8192,
  // beyond the record's end at 5000 + 169 = 5169. No seal is written.
  RootRecord() {
    store.logStart = kMinimumLogStart;
    chunkStoreSerializeManifest(&store, bytes);
    manifestSetBatch(bytes, 4000, 4096, 8192);
  }
  ChunkStore store{};
  uint8_t bytes[kManifestSize];
};

// The field is a byte offset into the record, and the value is stored little-endian.
void put32(uint8_t* record, int field, uint32_t v) { encodeFixed32(record + field, v); }
void put64(uint8_t* record, int field, uint64_t v) { encodeFixed64(record + field, v); }

TEST(Manifest, RootRecordValidation) {
  RootRecord valid;
  ASSERT_EQ(chunkStoreValidateWalRootManifest(&valid.store, valid.bytes, RootRecord::kOffset), SQLITE_OK);
  // Without a store there is no layout to compare with, and the record still passes.
  ASSERT_EQ(chunkStoreValidateWalRootManifest(nullptr, valid.bytes, RootRecord::kOffset), SQLITE_OK);

  struct Case {
    const char* name;
    std::function<void(uint8_t*)> change;
    // Only the padding case moves the record: at 70000 - 169 it ends exactly at its next append
    // position, while its batch start, 65704, lies 65536 past the previous end of 168.
    int64_t offset = RootRecord::kOffset;
  };
  const Case cases[] = {
      {"wrong magic", [](uint8_t* r) { r[0] = 'X'; }},
      {"version 13", [](uint8_t* r) { put32(r, kManifestVersionField, 13); }},
      {"index size not a multiple of 32", [](uint8_t* r) { put32(r, kManifestIndexSizeField, 33); }},
      {"more index entries than chunks",
       [](uint8_t* r) {
         // 64 bytes hold two 32-byte entries, but the count says one. The index spans 168 to 232
         // and the log starts right at its end, so the two do not overlap.
         put32(r, kManifestIndexSizeField, 64);
         put32(r, kManifestIndexedCountField, 1);
         put64(r, kManifestIndexOffsetField, 168);
         put64(r, kManifestLogStartField, 232);
       }},
      {"log start 100", [](uint8_t* r) { put64(r, kManifestLogStartField, 100); }},
      {"negative index offset", [](uint8_t* r) { put64(r, kManifestIndexOffsetField, ~uint64_t{0}); }},
      {"index inside the header",
       [](uint8_t* r) {
         // One entry with a matching count, so size and count agree; the offset of 100 is below
         // the header's end at 168.
         put32(r, kManifestIndexSizeField, 32);
         put32(r, kManifestIndexedCountField, 1);
         put64(r, kManifestIndexOffsetField, 100);
       }},
      {"next append 65536 beyond its end", [](uint8_t* r) { put64(r, kManifestNextAppendField, 5000 + 169 + 65536); }},
      {"next append before its end", [](uint8_t* r) { put64(r, kManifestNextAppendField, 5100); }},
      {"batch start before previous end", [](uint8_t* r) { manifestSetBatch(r, 4096, 4000, 8192); }},
      {"batch start after the record", [](uint8_t* r) { manifestSetBatch(r, 4000, 5001, 8192); }},
      {"padding of 65536", [](uint8_t* r) { manifestSetBatch(r, 168, 168 + 65536, 70000); }, 70000 - 169},
      {"previous end before the log", [](uint8_t* r) { manifestSetBatch(r, 100, 4096, 8192); }},
      {"layout differs from the store's", [](uint8_t* r) { put64(r, kManifestLogStartField, 200); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid record, so changes never add up.
    RootRecord record;
    c.change(record.bytes);
    EXPECT_EQ(chunkStoreValidateWalRootManifest(&record.store, record.bytes, c.offset), SQLITE_CORRUPT) << c.name;
  }
  RootRecord copy;
  EXPECT_EQ(chunkStoreValidateWalRootManifest(&copy.store, copy.bytes, 100), SQLITE_CORRUPT) << "record before the log";
  // Adding the record's 169 bytes to this offset would exceed INT64_MAX.
  EXPECT_EQ(chunkStoreValidateWalRootManifest(&copy.store, copy.bytes, INT64_MAX - 100), SQLITE_CORRUPT)
      << "offset overflow";
}

class HeaderRead : public ::testing::Test {
 protected:
  // Writes the header bytes (changed by change) as the whole file and reads them back.
  int readHeader(const std::function<void(uint8_t*)>& change, size_t fileSize = kManifestSize) {
    ChunkStore fields{};
    fields.logStart = kMinimumLogStart;
    uint8_t header[kManifestSize];
    chunkStoreSerializeManifest(&fields, header);
    // The change is made before sealing, so the seal matches the changed bytes and the result
    // comes from the field checks, not from a broken seal.
    change(header);
    chunkStoreManifestSeal(header, 0);
    Bytes bytes(header, header + kManifestSize);
    // Resizing after sealing cuts the file short without touching the bytes that remain.
    bytes.resize(fileSize);
    writeFile(dir.file("db"), bytes);
    StoreOnFile store(dir.file("db"));
    return chunkStoreReadManifest(store.get());
  }
  TempDir dir;
  LogCapture log;
};

TEST_F(HeaderRead, AcceptsANewStoreHeader) { EXPECT_EQ(readHeader([](uint8_t*) {}), SQLITE_OK); }

TEST_F(HeaderRead, RefusesOtherVersionsWithTheLogLine) {
  // The versions on either side of 12 are both refused, the older as well as the newer.
  for (uint32_t version : {11u, 13u}) {
    // The capture keeps lines across reads, so without this the second version would find two.
    log.clear();
    EXPECT_EQ(readHeader([&](uint8_t* r) { put32(r, kManifestVersionField, version); }), SQLITE_NOTADB);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].code, SQLITE_NOTADB);
    EXPECT_EQ(log.lines()[0].message,
              "vaskmere: chunk store format version " + std::to_string(version) +
                  ", expected 12 (database written by an incompatible vaskmere version; this build refuses to open "
                  "it to prevent corruption)");
  }
}

// Unlike a wrong version, these files are refused without a log line, since nothing marks them as
// a store.
TEST_F(HeaderRead, ShortFilesAndForeignMagicAreNotAStore) {
  EXPECT_EQ(readHeader([](uint8_t*) {}, 100), SQLITE_NOTADB);
  // One byte short of a full header.
  EXPECT_EQ(readHeader([](uint8_t*) {}, 167), SQLITE_NOTADB);
  // Sixteen bytes take in the string's terminating zero, which is part of SQLite's own file
  // header.
  EXPECT_EQ(readHeader([](uint8_t* r) { std::memcpy(r, "SQLite format 3", 16); }), SQLITE_NOTADB);
  EXPECT_TRUE(log.lines().empty());
}

// Magic and version are intact here, so the file counts as a damaged store rather than as
// something else.
TEST_F(HeaderRead, BadBoundsAreCorrupt) {
  EXPECT_EQ(readHeader([](uint8_t* r) { put64(r, kManifestLogStartField, 100); }), SQLITE_CORRUPT);
  // The top bit makes the offset negative when read as a signed 64-bit value.
  EXPECT_EQ(readHeader([](uint8_t* r) { put64(r, kManifestIndexOffsetField, uint64_t{1} << 63); }), SQLITE_CORRUPT);
  EXPECT_EQ(readHeader([](uint8_t* r) {
              // The index would run from 168 to 168 + 64 = 232.
              put64(r, kManifestIndexOffsetField, 168);
              put32(r, kManifestIndexSizeField, 64);
              put64(r, kManifestLogStartField, 200);  // the index would overlap the log
            }),
            SQLITE_CORRUPT);
}

}  // namespace
