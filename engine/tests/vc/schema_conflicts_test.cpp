// The tables a merge left in schema conflict, read from the session's stored conflicts: entries
// without rows are schema conflicts, entries with rows are not, and a malformed chunk reports no
// table at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"
#include "vc/schema_conflicts.h"
#include "vc_sql_fixture.h"
#include "vc_fixture.h"

namespace {

// A stored conflicts chunk built field by field.
struct ConflictsBlob {
  std::vector<uint8_t> bytes{'V', 'K', 'C', 0x01, 0, 0};

  void u16(uint16_t value) {
    uint8_t out[2];
    encodeFixed16(out, value);
    bytes.insert(bytes.end(), out, out + 2);
  }
  void u32(uint32_t value) {
    uint8_t out[4];
    encodeFixed32(out, value);
    bytes.insert(bytes.end(), out, out + 4);
  }
  void text(const std::string& value) { bytes.insert(bytes.end(), value.begin(), value.end()); }
  // A table entry; each row has a key, an integer key and three records, any of them empty.
  ConflictsBlob& table(const std::string& name, const std::vector<std::string>& rowRecords = {}) {
    encodeFixed16(bytes.data() + 4, static_cast<uint16_t>(decodeFixed16(bytes.data() + 4) + 1));
    u16(static_cast<uint16_t>(name.size()));
    text(name);
    u32(static_cast<uint32_t>(rowRecords.size()));
    for (const std::string& record : rowRecords) {
      u32(1);
      text("k");
      bytes.insert(bytes.end(), 8, 0);  // integer key
      u32(0);                           // base absent: both sides added the row
      u32(static_cast<uint32_t>(record.size()));
      text(record);
      u32(0);  // theirs absent
    }
    return *this;
  }
};

// A session inside a transaction (where the session's own conflicts count) holding the blob.
class SchemaConflicts : public ::testing::Test {
 protected:
  void SetUp() override { db.exec("BEGIN"); }
  void record(const std::vector<uint8_t>& blob) {
    ProllyHash conflicts{};
    ASSERT_EQ(chunkStorePut(db.store(), blob.data(), static_cast<int32_t>(blob.size()), &conflicts), SQLITE_OK);
    const ProllyHash head = db.btree()->session.head;
    ASSERT_EQ(vaskmereSetSessionMergeState(db.get(), 1, &head, &conflicts), SQLITE_OK);
  }
  std::string schemaConflicts(const std::vector<uint8_t>& blob, int* rc) {
    record(blob);
    std::string names;
    auto collect = [](void* context, const char* table) {
      *static_cast<std::string*>(context) += std::string(table) + ";";
      return 0;
    };
    *rc = vaskmereForEachSchemaConflict(db.get(), collect, &names);
    return names;
  }

  TempFolder folder;
  SqlDb db{folder.file("conflicts.db")};
};

TEST_F(SchemaConflicts, EntriesWithoutRowsAreTheSchemaConflicts) {
  int rc = -1;
  EXPECT_EQ(schemaConflicts(ConflictsBlob{}.bytes, &rc), "");
  EXPECT_EQ(rc, 0);
  ConflictsBlob blob;
  blob.table("a").table("rows", {"r1", "r2"}).table("b");
  EXPECT_EQ(schemaConflicts(blob.bytes, &rc), "a;b;");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vaskmereSessionHasSchemaConflicts(db.get()), 1);
  EXPECT_EQ(schemaConflicts(ConflictsBlob{}.table("rows", {"r"}).bytes, &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vaskmereSessionHasSchemaConflicts(db.get()), 0);
}

TEST_F(SchemaConflicts, TheFirstNonZeroCallbackResultStopsTheWalk) {
  ConflictsBlob blob;
  blob.table("a").table("b");
  record(blob.bytes);
  int calls = 0;
  auto stop = [](void* context, const char*) {
    ++*static_cast<int*>(context);
    return 7;
  };
  EXPECT_EQ(vaskmereForEachSchemaConflict(db.get(), stop, &calls), 7);
  EXPECT_EQ(calls, 1);
}

TEST_F(SchemaConflicts, MalformedChunksReportNothing) {
  ConflictsBlob good;
  good.table("a").table("rows", {"r"});
  std::vector<std::vector<uint8_t>> cases;
  cases.push_back({'V', 'K', 'C', 0x01, 0});          // shorter than the header
  cases.push_back({'V', 'K', 'C', 0x02, 0, 0});       // another version
  cases.push_back({'V', 'K', 'V', 0x01, 0, 0});       // a violations chunk
  std::vector<uint8_t> trailing = good.bytes;
  trailing.push_back(0);
  cases.push_back(trailing);
  for (size_t cut = 6; cut < good.bytes.size(); ++cut) {
    cases.emplace_back(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  ConflictsBlob hugeRows;
  hugeRows.table("a");
  encodeFixed32(hugeRows.bytes.data() + hugeRows.bytes.size() - 4, 0x80000000u);
  cases.push_back(hugeRows.bytes);
  for (const auto& blob : cases) {
    int rc = 0;
    EXPECT_EQ(schemaConflicts(blob, &rc), "") << blob.size();
    EXPECT_EQ(rc, SQLITE_CORRUPT) << blob.size();
    EXPECT_EQ(vaskmereSessionHasSchemaConflicts(db.get()), 0) << blob.size();
  }
}

}  // namespace
