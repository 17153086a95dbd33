/*
 * Turns test values into the inputs of the sort-key encoders and gives the expected order to hold
 * their output against. Values become Mems through SQLite's setters, and record() lays those out
 * in SQLite's record format, which sortKeyOf encodes and compareRecords hands to SQLite's own
 * comparison. The fixture keeps each KeyInfo and Mem array it gives out until it is destroyed. The
 * free functions release the encoder's buffer themselves and return copies, so their callers own
 * nothing raw.
 */
#include "sort_key_test_support.h"

#include <cstring>
#include <sstream>

#include "prolly/sort_key.h"

namespace sortkeytest {

Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  // Reads pairs split by any whitespace; std::stoul throws on a token that does not start as a hex
  // number.
  for (std::string byte; in >> byte;) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string describe(const std::vector<TestValue>& values) {
  std::ostringstream out;
  // Seventeen digits tell any two different doubles apart, and the r suffix below separates REAL 1
  // from integer 1.
  out.precision(17);
  for (const TestValue& v : values) {
    switch (v.kind) {
      case TestValue::kNull: out << "NULL"; break;
      case TestValue::kInteger: out << v.integer; break;
      case TestValue::kReal: out << v.real << "r"; break;
      case TestValue::kText: out << "'" << toHex(Bytes(v.bytes.begin(), v.bytes.end())) << "'"; break;
      case TestValue::kBlob: out << "x'" << toHex(Bytes(v.bytes.begin(), v.bytes.end())) << "'"; break;
    }
    out << ", ";
  }
  return out.str();
}

SqlFixture::SqlFixture() { sqlite3_open(":memory:", &db_); }

// KeyInfos and Mems belong to the connection's allocator, so they have to go before it is closed.
SqlFixture::~SqlFixture() {
  for (KeyInfo* k : keyInfos_) sqlite3KeyInfoUnref(k);
  for (auto& mems : memArrays_) {
    for (Mem& m : *mems) sqlite3VdbeMemRelease(&m);
  }
  sqlite3_close(db_);
}

KeyInfo* SqlFixture::keyInfo(const std::vector<FieldOrder>& fields) {
  KeyInfo* k = sqlite3KeyInfoAlloc(db_, static_cast<int>(fields.size()), 0);
  for (size_t i = 0; i < fields.size(); i++) {
    k->aSortFlags[i] = fields[i].descending ? KEYINFO_ORDER_DESC : 0;
    // The final 0 asks SQLite not to create a missing collation, so an unknown name leaves a null
    // slot, the same as no collation.
    k->aColl[i] = fields[i].collation ? sqlite3FindCollSeq(db_, SQLITE_UTF8, fields[i].collation, 0) : nullptr;
  }
  keyInfos_.push_back(k);
  return k;
}

Mem* SqlFixture::mems(const std::vector<TestValue>& values) {
  // An empty list still gets one zeroed Mem, so the returned pointer is not null.
  auto mems = std::make_unique<std::vector<Mem>>(values.empty() ? 1 : values.size());
  for (size_t i = 0; i < values.size(); i++) {
    Mem* m = &(*mems)[i];
    sqlite3VdbeMemInit(m, db_, MEM_Null);
    const TestValue& v = values[i];
    switch (v.kind) {
      case TestValue::kNull: break;
      case TestValue::kInteger: sqlite3VdbeMemSetInt64(m, v.integer); break;
      case TestValue::kReal: sqlite3VdbeMemSetDouble(m, v.real); break;
      case TestValue::kText:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since the TestValue may be gone before the
        // Mem. An encoding of 0, used below, marks a blob.
        sqlite3VdbeMemSetStr(m, v.bytes.data(), static_cast<i64>(v.bytes.size()), SQLITE_UTF8, SQLITE_TRANSIENT);
        break;
      case TestValue::kBlob:
        sqlite3VdbeMemSetStr(m, v.bytes.data(), static_cast<i64>(v.bytes.size()), 0, SQLITE_TRANSIENT);
        break;
    }
  }
  memArrays_.push_back(std::move(mems));
  return memArrays_.back()->data();
}

namespace {

// OP_MakeRecord's choice of serial type (file format 4), which SQLite keeps inline in the opcode.
u32 makeRecordSerialType(const Mem& m, u32* length) {
  *length = 0;
  if (m.flags & MEM_Null) return 0;
  if (m.flags & MEM_Int) {
    const i64 i = m.u.i;
    // Inverting a negative gives the magnitude that must fit: -128 becomes 127 and needs one byte,
    // -129 becomes 128 and needs two.
    const u64 u = i < 0 ? ~static_cast<u64>(i) : static_cast<u64>(i);
    // Only 0 and 1 pass, as types 8 and 9, which have no content bytes.
    if (u <= 127 && (i & 1) == i) return 8 + static_cast<u32>(u);
    // Upper bounds for 1, 2, 3, 4 and 6 bytes; 300 is above 127 but within 32767, so it gets type
    // 2.
    static const u64 limits[] = {127, 32767, 8388607, 2147483647, 140737488355327LL};
    for (u32 type = 1; type <= 5; type++) {
      if (u <= limits[type - 1]) {
        *length = sqlite3VdbeSerialTypeLen(type);
        return type;
      }
    }
    *length = 8;
    return 6;
  }
  if (m.flags & MEM_Real) {
    *length = 8;
    return 7;
  }
  *length = static_cast<u32>(m.n);
  // Even types are blobs and odd ones text: three bytes give 18 or 19.
  return static_cast<u32>(m.n) * 2 + 12 + ((m.flags & MEM_Str) != 0);
}

}  // namespace

// As OP_MakeRecord writes it: its serial types, SQLite's varints and its header-size rule.
Bytes SqlFixture::record(const std::vector<TestValue>& values) {
  Mem* m = mems(values);
  std::vector<u32> types(values.size());
  std::vector<u32> lengths(values.size());
  u64 serialBytes = 0;
  for (size_t i = 0; i < values.size(); i++) {
    types[i] = makeRecordSerialType(m[i], &lengths[i]);
    serialBytes += static_cast<u64>(sqlite3VarintLen(types[i]));
  }
  // The header size counts its own varint. 126 type bytes make 127, still one byte; 127 would make
  // 128, which needs two, so the size becomes 129.
  u64 header = serialBytes + 1;
  if (serialBytes > 126) {
    const int sizeBytes = sqlite3VarintLen(serialBytes);
    header = serialBytes + static_cast<u64>(sizeBytes);
    if (sizeBytes < sqlite3VarintLen(header)) header++;
  }
  // Nine bytes is the longest varint; the resize then keeps just what was written.
  Bytes out(9);
  out.resize(static_cast<size_t>(sqlite3PutVarint(out.data(), header)));
  for (u32 t : types) {
    uint8_t varint[9];
    out.insert(out.end(), varint, varint + sqlite3PutVarint(varint, t));
  }
  for (size_t i = 0; i < values.size(); i++) {
    const Mem& v = m[i];
    if (types[i] >= 1 && types[i] <= 7) {
      u64 bits;
      if (types[i] == 7) {
        // The double's bits are copied, as a cast would convert its value.
        std::memcpy(&bits, &v.u.r, 8);
      } else {
        bits = static_cast<u64>(v.u.i);
      }
      // Big-endian, low bytes only: 300 gives 01 2C, and -3 in one byte gives FD.
      for (int b = static_cast<int>(lengths[i]) - 1; b >= 0; b--) out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    } else if (types[i] >= 12) {
      out.insert(out.end(), v.z, v.z + v.n);
    }
  }
  return out;
}

// The KeyInfo may not be null here. Only b is unpacked, so fields of a beyond b's last are ignored
// and equal leading fields give 0.
int SqlFixture::compareRecords(KeyInfo* keyInfo, const Bytes& a, const Bytes& b) {
  UnpackedRecord* unpacked = sqlite3VdbeAllocUnpackedRecord(keyInfo);
  sqlite3VdbeRecordUnpack(static_cast<int>(b.size()), b.data(), unpacked);
  const int result = sqlite3VdbeRecordCompare(static_cast<int>(a.size()), a.data(), unpacked);
  sqlite3DbFree(db_, unpacked);
  return sign(result);
}

Bytes sortKeyOf(const Bytes& record, const KeyInfo* keyInfo, int fieldLimit) {
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = -1;
  const int rc = sortKeyFromRecordPrefixCollBuffer(record.data(), static_cast<int>(record.size()), fieldLimit,
                                                   keyInfo, &buffer, &capacity, &length);
  // An empty result can mean failure or a record without fields.
  Bytes key = rc == SQLITE_OK ? Bytes(buffer, buffer + length) : Bytes{};
  sqlite3_free(buffer);
  return key;
}

Bytes recordOfKey(const Bytes& key, const KeyInfo* keyInfo, int* rcOut) {
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  const int rc = recordFromSortKeyBufferColl(key.data(), static_cast<int>(key.size()), keyInfo, &buffer, &capacity,
                                             &length);
  if (rcOut) *rcOut = rc;
  Bytes record = rc == SQLITE_OK ? Bytes(buffer, buffer + length) : Bytes{};
  sqlite3_free(buffer);
  return record;
}

int sign(int v) { return (v > 0) - (v < 0); }

int memcmpSign(const Bytes& a, const Bytes& b) {
  const size_t common = std::min(a.size(), b.size());
  // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
  const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
  if (c != 0) return sign(c);
  return (a.size() > b.size()) - (a.size() < b.size());
}

}  // namespace sortkeytest
