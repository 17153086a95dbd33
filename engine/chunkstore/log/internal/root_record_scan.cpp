/*
 * Tells a root record candidate from other log bytes by its first five bytes, and reads one whole
 * through the store.
 */
#include "chunkstore/log/internal/root_record_scan.h"

#include "chunkstore/manifest/manifest.h"
#include "encoding/little_endian.h"

bool isRootRecordPrefix(const uint8_t* bytes) {
  return bytes[0] == kRecordTagRoot && decodeFixed32(bytes + 1) == kManifestMagic;
}

int chunkStoreReadRootRecord(ChunkStore* store, int64_t offset, uint8_t record[kRootRecordSize]) {
  return chunkStoreReadAt(store, record, kRootRecordSize, offset);
}
