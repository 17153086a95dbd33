// The manifest and root-record readers over arbitrary bytes: the header read of a file, the seal
// check, root-record validation and the checkpoint stamp, all with any offset.
#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "encoding/little_endian.h"
#include "fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FuzzStore store(data, size);
    if (store.ok()) {
      const int rc = chunkStoreReadManifest(store.get());
      FUZZ_REQUIRE(rc == SQLITE_OK || rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT);
      FUZZ_REQUIRE(size >= kManifestSize || rc == SQLITE_NOTADB);
    }
  }
  if (size < kManifestSize + 8) return 0;
  // The record, then the offset it claims to be found at.
  const uint8_t* record = data;
  const auto offset = static_cast<int64_t>(decodeFixed64(data + kManifestSize));
  const ManifestSealState seal = chunkStoreManifestHashStateImpl(record, static_cast<uint64_t>(offset), true);
  FUZZ_REQUIRE(seal == kManifestUnsealed || seal == kManifestSealValid || seal == kManifestSealInvalid);
  const int valid = chunkStoreValidateWalRootManifest(nullptr, record, offset);
  FUZZ_REQUIRE(valid == SQLITE_OK || valid == SQLITE_CORRUPT);
  if (valid == SQLITE_OK) {
    const ManifestFields m = manifestDecode(record);
    FUZZ_REQUIRE(m.batchStart <= offset && m.nextAppendPosition >= offset + kRootRecordSize);
  }
  CheckpointState stamp{};
  stamp.recordOffset = kMinimumLogStart;
  if (chunkStoreReadCheckpointStamp(record, offset, &stamp)) {
    FUZZ_REQUIRE(stamp.recordOffset + kChunkRecordHeaderSize + int64_t{stamp.size} <= offset);
  }
  return 0;
}
