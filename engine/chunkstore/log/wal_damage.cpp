/*
 * Judges what lies after a bad spot in the log, or in a whole file, by searching for root records
 * whose seal matches their position. Both functions hand the forward scan a visitor that reads a
 * candidate in full, checks it and steers the scan by its return value. Findings go out through
 * the pointers, preset before the scan.
 */
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/log/internal/root_record_scan.h"
#include "chunkstore/manifest/manifest.h"

int chunkStoreWalResolveDamage(ChunkStore* store, int64_t damage, int64_t logLength, WalDamageKind* kind,
                               int64_t* resume) {
  *kind = kWalDamageTail;
  *resume = 0;
  const int64_t logStart = store->logStart;
  const int64_t damageAt = logStart + damage;
  const int64_t end = logStart + logLength;
  const int scanned = scanRootRecordsForward(store, damageAt + 1, end, end - kRootRecordSize, [&](int64_t offset) {
    uint8_t record[kRootRecordSize];
    const int rc = chunkStoreReadRootRecord(store, offset, record);
    if (rc != SQLITE_OK) return rc;
    const uint8_t* manifest = record + 1;
    // A candidate that fails is skipped without ending the scan, since chunk data can hold the
    // same five bytes by chance.
    if (chunkStoreManifestHashStateImpl(manifest, static_cast<uint64_t>(offset), true) != kManifestSealValid ||
        chunkStoreValidateWalRootManifest(store, manifest, offset) != SQLITE_OK) {
      return SQLITE_OK;
    }
    const ManifestFields m = manifestDecode(manifest);
    // With damage at 1000, a previous end of 1200 means a later batch was built on the damaged
    // bytes. Previous end 900 and batch start 1024 put the damage in padding, and replay can
    // resume at 1024, given relative to the log start.
    if (m.batchPreviousEnd > damageAt) {
      *kind = kWalDamageMidLog;
      store->logDamageFound = true;
      return kScanStop;
    }
    if (m.batchStart > damageAt) {
      *kind = kWalDamagePadding;
      *resume = m.batchStart - logStart;
      return kScanStop;
    }
    return SQLITE_OK;  // its batch contains the damage: look further
  });
  // A read past the end of the file: the writer lock's holder cut off the tail after the last commit
  // meanwhile, so nothing valid followed the damage.
  return scanned == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : scanned;
}

int chunkStoreScanForCommittedRoot(ChunkStore* store, bool* laterData, bool* firstCommit, int64_t* firstRoot) {
  *laterData = false;
  *firstCommit = false;
  int64_t size = 0;
  int rc = chunkStoreFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  if (size < kMinimumLogStart + kRootRecordPrefixSize) return SQLITE_OK;
  return scanRootRecordsForward(store, kMinimumLogStart, size, size - kRootRecordSize, [&](int64_t offset) {
    uint8_t record[kRootRecordSize];
    const int readRc = chunkStoreReadRootRecord(store, offset, record);
    if (readRc != SQLITE_OK) return readRc;
    const uint8_t* manifest = record + 1;
    if (chunkStoreManifestHashStateImpl(manifest, static_cast<uint64_t>(offset), true) != kManifestSealValid)
      return SQLITE_OK;
    // The null store leaves out the comparison with the header's layout. A sound record's previous
    // end is at least 168, so exactly 168 marks the log's first batch.
    if (chunkStoreValidateWalRootManifest(nullptr, manifest, offset) != SQLITE_OK ||
        manifestDecode(manifest).batchPreviousEnd > kMinimumLogStart) {
      *laterData = true;
      return kScanStop;
    }
    // The scan goes on, as a later root may still set laterData; firstRoot keeps the lowest
    // offset.
    if (!*firstCommit && firstRoot != nullptr) *firstRoot = offset;
    *firstCommit = true;
    return SQLITE_OK;
  });
}
