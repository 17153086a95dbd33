// The fallback serializer writes the records SQLite's record maker writes.
#include <gtest/gtest.h>

#include "record/record_serialize.h"
#include "sort_key_test_support.h"

namespace sortkeytest {
namespace {

using V = TestValue;

Bytes serialize(Mem* values, int count) {
  // Value initialization zeroes the remaining members; only the value array and the count are
  // filled in.
  UnpackedRecord unpacked{};
  unpacked.aMem = values;
  unpacked.nField = static_cast<u16>(count);
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  EXPECT_EQ(serializeUnpackedRecordBuffer(&unpacked, &buffer, &capacity, &length), SQLITE_OK);
  Bytes record(buffer, buffer + length);
  // Starting from a null buffer, the allocation must be exactly as long as the record.
  EXPECT_EQ(capacity, length);
  sqlite3_free(buffer);
  return record;
}

TEST(SortKeySerializeTest, WritesSqlitesRecords) {
  SqlFixture sql;
  const std::vector<std::vector<V>> rows = {
      {},
      {V::null(), V::integerOf(0), V::integerOf(1), V::integerOf(-129), V::integerOf(INT64_MIN)},
      {V::realOf(-0.0), V::realOf(1e300), V::text(""), V::text(std::string("a\0b", 3)), V::blob("xyz")},
      std::vector<V>(126, V::integerOf(5)),  // 126 serial-type bytes: the header size is 127
      std::vector<V>(127, V::null()),
  };
  for (const auto& row : rows) {
    EXPECT_EQ(serialize(sql.mems(row), static_cast<int>(row.size())), sql.record(row)) << describe(row);
  }
}

TEST(SortKeySerializeTest, ZeroTailIsWrittenAndAtMost256ValuesAreTaken) {
  SqlFixture sql;
  Mem* zeroBlob = sql.mems({V::null()});
  // SQLite keeps such a blob as a count of zero bytes with no stored data, so the serializer has
  // to write the four zeros out itself.
  sqlite3VdbeMemSetZeroBlob(zeroBlob, 4);
  EXPECT_EQ(serialize(zeroBlob, 1), sql.record({V::blob(std::string(4, '\0'))}));

  const std::vector<V> many(300, V::integerOf(9));
  // The values after the 256th are dropped without an error: 300 go in, and the result equals a
  // record of 256.
  EXPECT_EQ(serialize(sql.mems(many), 300), sql.record(std::vector<V>(256, V::integerOf(9))));

  Mem* untyped = sql.mems({V::integerOf(2)});
  // Clearing the type flags leaves the 2 in place but without a type, and it must then be written
  // as NULL.
  untyped[0].flags = MEM_Undefined;
  EXPECT_EQ(serialize(untyped, 1), sql.record({V::null()}));
}

}  // namespace
}  // namespace sortkeytest
