/*
 * Gives the tests two independent ways to a refs blob, so that the store's encoder can be checked
 * against bytes it did not write. ExpectedRefs::bytes builds the blob from plain entries with the
 * small append helpers, while encodedRefs runs the store's encoder on a model. A test then
 * compares the two results.
 */
#include "refs_ops_support.h"

#include <algorithm>

#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"

namespace {

void appendU32(Bytes& b, uint32_t v) {
  uint8_t buf[4];
  encodeFixed32(buf, v);
  b.insert(b.end(), buf, buf + 4);
}

void appendI64(Bytes& b, int64_t v) {
  uint8_t buf[8];
  encodeFixed64(buf, static_cast<uint64_t>(v));
  b.insert(b.end(), buf, buf + 8);
}

// A four-byte length and then the characters without a terminator: "main" takes 8 bytes, an empty
// string 4.
void appendString(Bytes& b, const std::string& s) {
  appendU32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

void appendHash(Bytes& b, const ProllyHash& h) { b.insert(b.end(), h.bytes, h.bytes + kProllyHashSize); }

}  // namespace

ProllyHash filledHash(uint8_t byte) {
  ProllyHash h;
  std::fill(std::begin(h.bytes), std::end(h.bytes), byte);
  return h;
}

ModelStore::~ModelStore() { chunkStoreFreeRefsState(&store.refs); }

// Each list is written as its count followed by its entries, so an empty list still takes four
// bytes. With the default branch main and no entries the blob is 1 + 8 + 5 * 4 = 29 bytes.
Bytes ExpectedRefs::bytes() const {
  Bytes b = {kRefsBlobVersion};
  appendString(b, defaultBranch);
  appendU32(b, static_cast<uint32_t>(branches.size()));
  for (const Branch& x : branches) {
    appendString(b, x.name);
    appendHash(b, x.commit);
    appendHash(b, x.workingSet);
  }
  appendU32(b, static_cast<uint32_t>(tags.size()));
  for (const Tag& x : tags) {
    appendString(b, x.name);
    appendHash(b, x.commit);
    appendString(b, x.tagger);
    appendString(b, x.email);
    appendI64(b, x.time);
    appendString(b, x.message);
  }
  appendU32(b, static_cast<uint32_t>(remotes.size()));
  for (const Remote& x : remotes) {
    appendString(b, x.name);
    appendString(b, x.url);
  }
  appendU32(b, static_cast<uint32_t>(tracking.size()));
  for (const Tracking& x : tracking) {
    appendString(b, x.remote);
    appendString(b, x.branch);
    appendHash(b, x.commit);
  }
  appendU32(b, static_cast<uint32_t>(sequences.size()));
  for (const Sequence& x : sequences) {
    appendString(b, x.name);
    appendI64(b, x.value);
  }
  return b;
}

Bytes encodedRefs(const RefsState& refs) {
  uint8_t* blob;
  int32_t length;
  if (chunkStoreSerializeRefsBlob(&refs, &blob, &length) != SQLITE_OK) return {};
  Bytes bytes(blob, blob + length);
  sqlite3_free(blob);
  return bytes;
}
