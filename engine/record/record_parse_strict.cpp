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

}  // namespace

extern "C" int vaskmereParseRecordStrict(const void* record, int length, VaskmereParsedRecord* parsed) {
  parsed->nField = 0;
  const int rc = parse(static_cast<const uint8_t*>(record), length, parsed);
  if (rc != SQLITE_OK) parsed->nField = 0;
  return rc;
}
