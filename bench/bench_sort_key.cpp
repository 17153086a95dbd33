// Sort-key encoding and decoding per field type, and of a typical index entry (a text column and
// the rowid). Figures are per key.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "prolly/sort_key.h"
#include "record/record_serialize.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

// The values double as indexes into the names in shapeName and as the benchmark arguments 0 to 6,
// so a new shape needs its name at the same position and has to lie within the DenseRange bounds
// below.
enum Shape { kSmallInteger, kInexactInteger, kReal, kShortText, kLongText, kBlobWithZeros, kTextAndRowid };

const char* shapeName(Shape shape) {
  static const char* names[] = {"small_integer", "inexact_integer", "real", "short_text",
                                "long_text",     "blob_with_zeros", "text_and_rowid"};
  return names[shape];
}

// The record of one shape, written by the engine's serializer from SQL values.
std::vector<uint8_t> recordOf(Shape shape) {
  // These strings are static because SQLITE_STATIC makes a Mem point at the bytes instead of
  // copying them, so they must stay alive until the record is serialized.
  static const std::string shortText = "meeting notes";
  static const std::string longText(1000, 'x');
  // The explicit length 7 keeps the embedded zero bytes, where a plain C string would stop after
  // "a"; with the 56 letters this gives the 63 bytes passed below.
  static const std::string blob = std::string("a\0b\0c\0d", 7) + std::string(56, 'z');
  std::vector<Mem> values(2);
  for (Mem& m : values) sqlite3VdbeMemInit(&m, nullptr, MEM_Null);
  int count = 1;
  switch (shape) {
    case kSmallInteger: sqlite3VdbeMemSetInt64(&values[0], 4242); break;
    // 2^60 + 1 needs 61 significant bits and a double holds 53, so a conversion to double would
    // round it to 2^60.
    case kInexactInteger: sqlite3VdbeMemSetInt64(&values[0], (int64_t{1} << 60) + 1); break;
    case kReal: sqlite3VdbeMemSetDouble(&values[0], 3.25); break;
    case kShortText: sqlite3VdbeMemSetStr(&values[0], shortText.data(), 13, SQLITE_UTF8, SQLITE_STATIC); break;
    case kLongText: sqlite3VdbeMemSetStr(&values[0], longText.data(), 1000, SQLITE_UTF8, SQLITE_STATIC); break;
    // Encoding 0 makes the value a blob rather than text.
    case kBlobWithZeros: sqlite3VdbeMemSetStr(&values[0], blob.data(), 63, 0, SQLITE_STATIC); break;
    case kTextAndRowid:
      sqlite3VdbeMemSetStr(&values[0], shortText.data(), 13, SQLITE_UTF8, SQLITE_STATIC);
      sqlite3VdbeMemSetInt64(&values[1], 123456);
      count = 2;
      break;
  }
  UnpackedRecord unpacked{};
  unpacked.aMem = values.data();
  // With a count of 1 the second Mem stays out of the record; only kTextAndRowid fills both.
  unpacked.nField = static_cast<u16>(count);
  unsigned char* buffer = nullptr;
  int capacity = 0;
  int length = 0;
  serializeUnpackedRecordBuffer(&unpacked, &buffer, &capacity, &length);
  std::vector<uint8_t> record(buffer, buffer + length);
  sqlite3_free(buffer);
  return record;
}

void BM_SortKeyEncode(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::vector<uint8_t> record = recordOf(shape);
  // The buffer and its capacity carry over from one iteration to the next, which is why a single
  // free after the loop is enough.
  unsigned char* key = nullptr;
  int capacity = 0;
  int length = 0;
  for (auto _ : state) {
    sortKeyFromRecordPrefixCollBuffer(record.data(), static_cast<int>(record.size()), 0, nullptr, &key, &capacity,
                                      &length);
    benchmark::DoNotOptimize(key);
  }
  state.SetLabel(shapeName(shape));
  sqlite3_free(key);
}
// DenseRange includes both ends, so each of the seven shapes gets its own run.
BENCHMARK(BM_SortKeyEncode)->DenseRange(kSmallInteger, kTextAndRowid);

void BM_SortKeyDecode(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::vector<uint8_t> record = recordOf(shape);
  unsigned char* key = nullptr;
  int keyCapacity = 0;
  int keyLength = 0;
  // The key is encoded once before the loop, so the timing covers decoding alone.
  sortKeyFromRecordPrefixCollBuffer(record.data(), static_cast<int>(record.size()), 0, nullptr, &key, &keyCapacity,
                                    &keyLength);
  unsigned char* out = nullptr;
  int capacity = 0;
  int length = 0;
  for (auto _ : state) {
    recordFromSortKeyBuffer(key, keyLength, &out, &capacity, &length);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(shapeName(shape));
  sqlite3_free(out);
  sqlite3_free(key);
}
BENCHMARK(BM_SortKeyDecode)->DenseRange(kSmallInteger, kTextAndRowid);

// The integer-only insert path, into the caller's fixed buffer.
void BM_SortKeyIntRecordLocal(benchmark::State& state) {
  const std::vector<uint8_t> record = recordOf(kSmallInteger);
  // The key lives on the stack, so this path has no buffer to grow or free.
  unsigned char key[SORT_KEY_INT_RECORD_LOCAL_BYTES];
  int length = 0;
  for (auto _ : state) {
    sortKeyFromIntRecordLocal(nullptr, record.data(), static_cast<int>(record.size()), 0, key, &length);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_SortKeyIntRecordLocal);

}  // namespace
