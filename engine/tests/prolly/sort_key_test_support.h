// Shared pieces of the sort-key tests: SQL values, records and KeyInfos made with SQLite's own
// functions, and SQLite's record comparison as the oracle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace sortkeytest {

using Bytes = std::vector<uint8_t>;

// Integers past this magnitude are not all held exactly by a double, so their keys take the
// inexact form.
constexpr int64_t kTwoPow53 = int64_t{1} << 53;

// "15 80 00" -> {0x15, 0x80, 0x00}
Bytes hex(const std::string& text);
std::string toHex(const Bytes& bytes);

struct TestValue {
  enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;

  static TestValue null() { return {}; }
  static TestValue integerOf(int64_t v) { return {kInteger, v, 0, {}}; }
  static TestValue realOf(double v) { return {kReal, 0, v, {}}; }
  static TestValue text(std::string v) { return {kText, 0, 0, std::move(v)}; }
  static TestValue blob(std::string v) { return {kBlob, 0, 0, std::move(v)}; }
};
std::string describe(const std::vector<TestValue>& values);

struct FieldOrder {
  bool descending = false;
  const char* collation = nullptr;  // null: no collation object (binary)
};

// An in-memory connection that owns the KeyInfos and values of one test.
class SqlFixture {
 public:
  SqlFixture();
  ~SqlFixture();
  SqlFixture(const SqlFixture&) = delete;
  SqlFixture& operator=(const SqlFixture&) = delete;

  sqlite3* db() const { return db_; }
  // A KeyInfo of these fields (all key fields), released with the fixture.
  KeyInfo* keyInfo(const std::vector<FieldOrder>& fields);
  // Values as the SQL engine holds them; they live as long as the fixture.
  Mem* mems(const std::vector<TestValue>& values);
  // The record that SQLite's record maker writes for the values.
  Bytes record(const std::vector<TestValue>& values);
  // Sign of sqlite3VdbeRecordCompare(a, unpacked b) under the KeyInfo.
  int compareRecords(KeyInfo* keyInfo, const Bytes& a, const Bytes& b);

 private:
  sqlite3* db_ = nullptr;
  std::vector<KeyInfo*> keyInfos_;
  std::vector<std::unique_ptr<std::vector<Mem>>> memArrays_;
};

// The key of a whole record (or its first fieldLimit fields) through the Buffer entry point.
Bytes sortKeyOf(const Bytes& record, const KeyInfo* keyInfo, int fieldLimit = 0);
// The record rebuilt from a key; an empty result with rc set on failure.
Bytes recordOfKey(const Bytes& key, const KeyInfo* keyInfo, int* rc = nullptr);

int sign(int v);
int memcmpSign(const Bytes& a, const Bytes& b);

}  // namespace sortkeytest
