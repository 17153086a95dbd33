/*
 * Counts calls into the chunk store and can make its puts fail before handing them to the real
 * services. Asm labels tie each real declaration and each counted function to the linker's __real_
 * and __wrap_ symbols. Gets are counted before the call is forwarded, read-ahead chunks after it,
 * from its result. The three kinds of put all ask nextPutFails first, so they share one count and
 * one failure countdown.
 */
#include "store_calls.h"

#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

prolly_test::StoreCalls calls;
// Puts still allowed to succeed: a positive value counts down, 0 fails each put, and -1 leaves the
// switch off.
int64_t putsBeforeFailure = -1;

// Must run exactly once per put, since it both counts the put and uses up one allowed success.
// After failPutsAfter(2), two calls return false and take the countdown from 2 to 0; later ones
// return true, because 0 is not decremented to the -1 that means off.
bool nextPutFails() {
  ++calls.puts;
  if (putsBeforeFailure == 0) return true;
  if (putsBeforeFailure > 0) --putsBeforeFailure;
  return false;
}

}  // namespace

// With --wrap=S the linker resolves calls of S to __wrap_S and __real_S to S. S is the service's C++
// symbol name; a name that no longer matches its declaration leaves __real_S or __wrap_S undefined, so
// the link fails instead of counting nothing.
int realGet(ChunkStore*, const ProllyHash*, uint8_t**, int32_t*) __asm__(
    "__real__Z13chunkStoreGetP10ChunkStorePK10ProllyHashPPhPi");
int realGetSparse(ChunkStore*, const ProllyHash*, uint8_t**, int32_t*, int32_t*) __asm__(
    "__real__Z19chunkStoreGetSparseP10ChunkStorePK10ProllyHashPPhPiS6_");
int32_t realReadAhead(ChunkStore*, const ProllyHash*, int32_t, int32_t, ChunkReadAhead*) __asm__(
    "__real__Z19chunkStoreReadAheadP10ChunkStorePK10ProllyHashiiP14ChunkReadAhead");
int32_t realReadAheadUnhashed(ChunkStore*, const ProllyHash*, int32_t, int32_t, ChunkReadAhead*) __asm__(
    "__real__Z27chunkStoreReadAheadUnhashedP10ChunkStorePK10ProllyHashiiP14ChunkReadAhead");
int realPut(ChunkStore*, const uint8_t*, int32_t, ProllyHash*) __asm__(
    "__real__Z13chunkStorePutP10ChunkStorePKhiP10ProllyHash");
// The l in the symbol stands for the int64_t argument, so the name fits platforms where int64_t is
// long.
int realPutSparse(ChunkStore*, const uint8_t*, int32_t, int64_t, ProllyHash*) __asm__(
    "__real__Z19chunkStorePutSparseP10ChunkStorePKhilP10ProllyHash");
int realPutHashed(ChunkStore*, const ProllyHash&, const uint8_t*, int32_t) __asm__(
    "__real__Z19chunkStorePutHashedP10ChunkStoreRK10ProllyHashPKhi");

// A function definition cannot carry an asm label, so these declarations fix the symbol names
// first and the definitions below take them over.
int countedGet(ChunkStore*, const ProllyHash*, uint8_t**, int32_t*) __asm__(
    "__wrap__Z13chunkStoreGetP10ChunkStorePK10ProllyHashPPhPi");
int countedGetSparse(ChunkStore*, const ProllyHash*, uint8_t**, int32_t*, int32_t*) __asm__(
    "__wrap__Z19chunkStoreGetSparseP10ChunkStorePK10ProllyHashPPhPiS6_");
int32_t countedReadAhead(ChunkStore*, const ProllyHash*, int32_t, int32_t, ChunkReadAhead*) __asm__(
    "__wrap__Z19chunkStoreReadAheadP10ChunkStorePK10ProllyHashiiP14ChunkReadAhead");
int32_t countedReadAheadUnhashed(ChunkStore*, const ProllyHash*, int32_t, int32_t, ChunkReadAhead*) __asm__(
    "__wrap__Z27chunkStoreReadAheadUnhashedP10ChunkStorePK10ProllyHashiiP14ChunkReadAhead");
int countedPut(ChunkStore*, const uint8_t*, int32_t, ProllyHash*) __asm__(
    "__wrap__Z13chunkStorePutP10ChunkStorePKhiP10ProllyHash");
int countedPutSparse(ChunkStore*, const uint8_t*, int32_t, int64_t, ProllyHash*) __asm__(
    "__wrap__Z19chunkStorePutSparseP10ChunkStorePKhilP10ProllyHash");
int countedPutHashed(ChunkStore*, const ProllyHash&, const uint8_t*, int32_t) __asm__(
    "__wrap__Z19chunkStorePutHashedP10ChunkStoreRK10ProllyHashPKhi");

int countedGet(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  ++calls.gets;
  return realGet(store, hash, data, length);
}

int countedGetSparse(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* declaredLength,
                     int32_t* storedLength) {
  ++calls.gets;
  return realGetSparse(store, hash, data, declaredLength, storedLength);
}

int32_t countedReadAhead(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                         ChunkReadAhead* out) {
  const int32_t read = realReadAhead(store, hashes, count, slack, out);
  calls.readAheadChunks += read;
  return read;
}

int32_t countedReadAheadUnhashed(ChunkStore* store, const ProllyHash* hashes, int32_t count, int32_t slack,
                                 ChunkReadAhead* out) {
  const int32_t read = realReadAheadUnhashed(store, hashes, count, slack, out);
  calls.readAheadChunks += read;
  return read;
}

int countedPut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash) {
  // A failing put does not reach the store, and hash stays as the caller left it.
  return nextPutFails() ? SQLITE_NOMEM : realPut(store, data, length, hash);
}

int countedPutSparse(ChunkStore* store, const uint8_t* data, int32_t storedLength, int64_t zeroTail,
                     ProllyHash* hash) {
  return nextPutFails() ? SQLITE_NOMEM : realPutSparse(store, data, storedLength, zeroTail, hash);
}

int countedPutHashed(ChunkStore* store, const ProllyHash& hash, const uint8_t* data, int32_t length) {
  return nextPutFails() ? SQLITE_NOMEM : realPutHashed(store, hash, data, length);
}

namespace prolly_test {

StoreCalls storeCalls() { return calls; }

// Replaces a countdown in progress and leaves the counts alone. The setting outlives the store
// under test, so a test must pass -1 to keep it from affecting later puts.
void failPutsAfter(int64_t count) { putsBeforeFailure = count; }

}  // namespace prolly_test
