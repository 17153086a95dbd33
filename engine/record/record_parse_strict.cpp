#include "record/record_parse_strict.h"

#include "record/record_format.h"
#include "sqlite3.h"

namespace {

constexpr uint64_t kMaxSerialType = 0x7FFFFFFF;

bool serialTypeAllowed(uint64_t serialType) {
  return serialType != record::kSerialReserved10 && serialType != record::kSerialReserved11 &&
         serialType <= kMaxSerialType;
}

int parse(const uint8_t* bytes, int length, VaskmereParsedRecord* parsed) {
  record::HeaderWalk walk;
  if (length < 1 || !walk.begin(bytes, static_cast<uint64_t>(length))) return SQLITE_CORRUPT;
  record::Field field{};
  int more;
  while ((more = walk.next(&field)) == 1) {
    if (!serialTypeAllowed(field.serialType) || parsed->nField == VASKMERE_PARSED_RECORD_MAX_FIELDS) {
      return SQLITE_CORRUPT;
    }
    parsed->aSerialType[parsed->nField] = static_cast<uint32_t>(field.serialType);
    parsed->aOffset[parsed->nField] = static_cast<uint32_t>(field.offset);
    parsed->nField++;
  }
  if (more < 0 || walk.contentOffset() != static_cast<uint64_t>(length)) return SQLITE_CORRUPT;
  return SQLITE_OK;
}

// The general case of a check: a header with a varint longer than a byte.
[[gnu::noinline]] int checkByParsing(const uint8_t* bytes, int length) {
  VaskmereParsedRecord parsed;
  parsed.nField = 0;
  return parse(bytes, length, &parsed);
}

}  // namespace

extern "C" int vaskmereCheckRecordStrict(const void* record, int length) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  if (bytes == nullptr || length < 1) return SQLITE_CORRUPT;
  const uint64_t headerSize = bytes[0];
  if (headerSize >= 0x80) return checkByParsing(bytes, length);
  if (headerSize < 1 || headerSize > static_cast<uint64_t>(length)) return SQLITE_CORRUPT;
  // A one-byte header size allows at most 126 fields, far below the field limit, and contents
  // only grow, so their sum past the record's end is what a field past it would be.
  uint64_t end = headerSize;
  for (uint64_t i = 1; i < headerSize; i++) {
    const uint8_t serialType = bytes[i];
    if (serialType >= 0x80) return checkByParsing(bytes, length);
    if (!serialTypeAllowed(serialType)) return SQLITE_CORRUPT;
    end += record::contentLength(serialType);
  }
  return end == static_cast<uint64_t>(length) ? SQLITE_OK : SQLITE_CORRUPT;
}

extern "C" int vaskmereParseRecordStrict(const void* record, int length, VaskmereParsedRecord* parsed) {
  parsed->nField = 0;
  const int rc = parse(static_cast<const uint8_t*>(record), length, parsed);
  if (rc != SQLITE_OK) parsed->nField = 0;
  return rc;
}
