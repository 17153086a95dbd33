// Appending runs of bytes must not reallocate on every run: a probe list of tens of thousands of
// keys once copied its whole buffer per key.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "btree/sqlite_array.h"

namespace {

TEST(SqliteArray, AppendingRunsGrowsTheCapacityGeometrically) {
  SqliteArray<uint8_t> bytes;
  std::set<int32_t> capacities;
  const char run[] = "0123456789";
  for (int n = 0; n < 40000; ++n) {
    const int32_t at = bytes.size();
    ASSERT_EQ(bytes.reserveForAppend(at + 10), SQLITE_OK);
    bytes.truncate(at + 10);
    std::memcpy(bytes.begin() + at, run, 10);
    capacities.insert(bytes.capacity());
  }
  EXPECT_EQ(bytes.size(), 400000);
  EXPECT_EQ(std::memcmp(bytes.begin() + 399990, run, 10), 0);
  // Doubling from 10 bytes reaches 400,000 in 16 steps; an exact reserve took 40,000.
  EXPECT_LE(capacities.size(), 17u);
}

TEST(SqliteArray, AReserveForAppendWithinTheCapacityKeepsIt) {
  SqliteArray<uint8_t> bytes;
  ASSERT_EQ(bytes.reserve(100), SQLITE_OK);
  ASSERT_EQ(bytes.reserveForAppend(60), SQLITE_OK);
  EXPECT_EQ(bytes.capacity(), 100);
  ASSERT_EQ(bytes.reserveForAppend(1000), SQLITE_OK);
  EXPECT_EQ(bytes.capacity(), 1000);
}

}  // namespace
