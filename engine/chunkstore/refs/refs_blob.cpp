/*
 * Turns a refs model into one contiguous blob and back. Encoding checks the default branch,
 * computes the exact size, allocates once and writes the fields in order. Decoding walks the same
 * order through a bounds-checked reader, and either fills a model or, without an output, only
 * validates and hands each hash to a visitor. The size calculation, the writer and the decoders
 * describe one layout and must change together. A store's model is replaced only after a complete
 * decode into a temporary one.
 */
#include "chunkstore/refs/refs_blob.h"

#include <cstring>
#include <memory>

#include "encoding/byte_cursor.h"

namespace {

constexpr const char* kDefaultBranchName = "main";
// The encoder returns the length as an int32_t, and this is the largest value that fits.
constexpr int64_t kMaxRefsBlob = 0x7FFFFFFF;
// A length or count with this bit set would turn negative as an int32_t, so the reader refuses it.
constexpr uint32_t kTopBit32 = 0x80000000u;
// Fixed bytes: version, default-branch length and the five counts.
constexpr int64_t kFixedFieldsSize = 25;
// The smallest encoding of one entry of each kind: its fixed fields with empty strings.
constexpr uint32_t kMinBranchSize = 44;
// Four string lengths of 4 bytes, a 20-byte hash and an 8-byte time: 16 + 20 + 8 = 44.
constexpr uint32_t kMinTagSize = 44;
constexpr uint32_t kMinRemoteSize = 8;
// Two string lengths and one hash: 4 + 4 + 20 = 28.
constexpr uint32_t kMinTrackingSize = 28;
constexpr uint32_t kMinSequenceSize = 12;

// Null counts as empty, so the blob cannot tell the two apart: a null string comes back from
// decoding as an empty one.
int64_t stringLength(const char* s) { return s == nullptr ? 0 : static_cast<int64_t>(std::strlen(s)); }

// The check, the size and the writer all take the name from here, so they agree on the fallback. A
// model without a default therefore decodes with main set explicitly.
const char* defaultBranchOf(const RefsState& refs) {
  return refs.defaultBranch != nullptr ? refs.defaultBranch : kDefaultBranchName;
}

bool defaultBranchExists(const RefsState& refs) {
  if (refs.branchCount == 0) return true;
  const char* name = defaultBranchOf(refs);
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    // A null name is written as an empty string, so it is compared as one, matching what the
    // decoder will see.
    const char* branch = refs.branches[i].name != nullptr ? refs.branches[i].name : "";
    if (std::strcmp(branch, name) == 0) return true;
  }
  return false;
}

// Exact blob size, or -1 beyond the largest blob.
int64_t encodedSize(const RefsState& refs) {
  int64_t total = kFixedFieldsSize + stringLength(defaultBranchOf(refs));
  auto add = [&total](int64_t bytes) {
    // Once the limit is passed, total stays at -1 and later additions are ignored.
    if (total >= 0) total = (total + bytes > kMaxRefsBlob) ? -1 : total + bytes;
  };
  for (int32_t i = 0; i < refs.branchCount; ++i) add(kMinBranchSize + stringLength(refs.branches[i].name));
  for (int32_t i = 0; i < refs.tagCount; ++i) {
    const ChunkStoreTag& t = refs.tags[i];
    add(kMinTagSize + stringLength(t.name) + stringLength(t.tagger) + stringLength(t.email) + stringLength(t.message));
  }
  for (int32_t i = 0; i < refs.remoteCount; ++i) {
    add(kMinRemoteSize + stringLength(refs.remotes[i].name) + stringLength(refs.remotes[i].url));
  }
  for (int32_t i = 0; i < refs.trackingCount; ++i) {
    add(kMinTrackingSize + stringLength(refs.tracking[i].remoteName) + stringLength(refs.tracking[i].branchName));
  }
  for (int32_t i = 0; i < refs.sequenceCount; ++i) add(kMinSequenceSize + stringLength(refs.sequences[i].name));
  return total;
}

// Writes the length and then the bytes without a terminator: main takes 4 + 4 = 8 bytes.
void writeString(ByteWriter& w, const char* s) {
  const int64_t n = stringLength(s);
  w.writeFixed32(static_cast<uint32_t>(n));
  w.writeBytes(s, static_cast<size_t>(n));
}

void writeHash(ByteWriter& w, const ProllyHash& h) { w.writeBytes(h.bytes, kProllyHashSize); }

// Reads refs fields with the blob's rules; every failure is SQLITE_CORRUPT unless said otherwise.
class RefsReader {
 public:
  // The reader works on the caller's blob in place, so the blob must outlive it and any string
  // view taken from it.
  RefsReader(const uint8_t* blob, size_t length, RefsHashVisitor visitor, void* context)
      : in_(blob, length), visitor_(visitor), context_(context) {}

  size_t remaining() const { return in_.remaining(); }

  int length(uint32_t* value) {
    if (!in_.readFixed32(value) || (*value & kTopBit32) != 0) return SQLITE_CORRUPT;
    return SQLITE_OK;
  }

  // Rejects a count that the rest of the blob cannot hold, before anything is allocated for it.
  // With 100 bytes left and branches of at least 44, 100 / 44 allows 2, so a count of 3 is
  // corrupt. Dividing avoids the overflow that multiplying the count could cause.
  int count(uint32_t minimumEntrySize, uint32_t* value) {
    const int rc = length(value);
    if (rc != SQLITE_OK) return rc;
    return *value > in_.remaining() / minimumEntrySize ? SQLITE_CORRUPT : SQLITE_OK;
  }

  // The string's bytes in place, and a NUL-terminated copy when copy is given.
  int string(const uint8_t** bytes, uint32_t* n, char** copy) {
    int rc = length(n);
    if (rc != SQLITE_OK) return rc;
    // This proves that all n bytes are present before memory for a copy is requested.
    if (!in_.readView(bytes, *n)) return SQLITE_CORRUPT;
    if (copy == nullptr) return SQLITE_OK;
    *copy = static_cast<char*>(sqlite3_malloc64(uint64_t{*n} + 1));
    if (*copy == nullptr) return SQLITE_NOMEM;
    if (*n > 0) std::memcpy(*copy, *bytes, *n);
    (*copy)[*n] = '\0';
    return SQLITE_OK;
  }

  // For fields whose raw bytes the caller does not need to compare.
  int string(char** copy) {
    const uint8_t* bytes;
    uint32_t n;
    return string(&bytes, &n, copy);
  }

  // Reads into a local so that the visitor gets the hash even when there is no output to store it
  // in. The visitor's result is passed on, so anything but SQLITE_OK stops the decoding.
  int hash(ProllyHash* out) {
    ProllyHash h;
    if (!in_.readBytes(h.bytes, kProllyHashSize)) return SQLITE_CORRUPT;
    if (out != nullptr) *out = h;
    return visitor_ != nullptr ? visitor_(context_, &h) : SQLITE_OK;
  }

  int int64(int64_t* out) {
    uint64_t value;
    if (!in_.readFixed64(&value)) return SQLITE_CORRUPT;
    if (out != nullptr) *out = static_cast<int64_t>(value);
    return SQLITE_OK;
  }

 private:
  ByteReader in_;
  // May be null, in which case hashes are only read and stored.
  RefsHashVisitor visitor_;
  void* context_;
};

// Allocates a zero-filled array of count entries into out, when there is an out.
template <typename Entry>
int allocateEntries(uint32_t count, Entry** array, int32_t* arrayCount) {
  // The outputs are left alone here, so a model zeroed beforehand keeps a null array and a count
  // of 0.
  if (array == nullptr || count == 0) return SQLITE_OK;
  *array = static_cast<Entry*>(sqlite3_malloc64(sizeof(Entry) * uint64_t{count}));
  if (*array == nullptr) return SQLITE_NOMEM;
  // The count is published before any entry is decoded. Zeroed slots keep the strings of entries
  // not yet reached null, so a model abandoned halfway can still be freed.
  std::memset(*array, 0, sizeof(Entry) * count);
  *arrayCount = static_cast<int32_t>(count);
  return SQLITE_OK;
}

// Leaves the enclosing function at once without cleanup. That works because the decoders store
// each allocation directly in the output model, which the caller frees on failure.
#define RETURN_IF_ERROR(expr)              \
  do {                                     \
    const int rc_ = (expr);                \
    if (rc_ != SQLITE_OK) return rc_;      \
  } while (0)

// Also checks that the default branch is among the branches. defaultName points into the blob and
// has no terminator, so names are compared by length and bytes.
int decodeBranches(RefsReader& in, RefsState* out, const uint8_t* defaultName, uint32_t defaultLength) {
  uint32_t count;
  RETURN_IF_ERROR(in.count(kMinBranchSize, &count));
  RETURN_IF_ERROR(allocateEntries(count, out ? &out->branches : nullptr, out ? &out->branchCount : nullptr));
  bool defaultFound = false;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkStoreBranch* b = out ? &out->branches[i] : nullptr;
    const uint8_t* name;
    uint32_t nameLength;
    RETURN_IF_ERROR(in.string(&name, &nameLength, b ? &b->name : nullptr));
    // The lengths are compared first, which keeps memcmp inside both names.
    if (nameLength == defaultLength && std::memcmp(name, defaultName, nameLength) == 0) defaultFound = true;
    RETURN_IF_ERROR(in.hash(b ? &b->commitHash : nullptr));
    RETURN_IF_ERROR(in.hash(b ? &b->workingSetHash : nullptr));
  }
  // Without branches any default name is accepted, the same rule the encoder applies.
  return count == 0 || defaultFound ? SQLITE_OK : SQLITE_CORRUPT;
}

int decodeTags(RefsReader& in, RefsState* out) {
  uint32_t count;
  RETURN_IF_ERROR(in.count(kMinTagSize, &count));
  RETURN_IF_ERROR(allocateEntries(count, out ? &out->tags : nullptr, out ? &out->tagCount : nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    ChunkStoreTag* t = out ? &out->tags[i] : nullptr;
    RETURN_IF_ERROR(in.string(t ? &t->name : nullptr));
    RETURN_IF_ERROR(in.hash(t ? &t->commitHash : nullptr));
    RETURN_IF_ERROR(in.string(t ? &t->tagger : nullptr));
    RETURN_IF_ERROR(in.string(t ? &t->email : nullptr));
    // The time sits between email and message in the blob, so these reads must stay in this order.
    RETURN_IF_ERROR(in.int64(t ? &t->time : nullptr));
    RETURN_IF_ERROR(in.string(t ? &t->message : nullptr));
  }
  return SQLITE_OK;
}

// Remotes hold no hash, so the visitor is not called for them.
int decodeRemotes(RefsReader& in, RefsState* out) {
  uint32_t count;
  RETURN_IF_ERROR(in.count(kMinRemoteSize, &count));
  RETURN_IF_ERROR(allocateEntries(count, out ? &out->remotes : nullptr, out ? &out->remoteCount : nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    ChunkStoreRemote* r = out ? &out->remotes[i] : nullptr;
    RETURN_IF_ERROR(in.string(r ? &r->name : nullptr));
    RETURN_IF_ERROR(in.string(r ? &r->url : nullptr));
  }
  return SQLITE_OK;
}

int decodeTracking(RefsReader& in, RefsState* out) {
  uint32_t count;
  RETURN_IF_ERROR(in.count(kMinTrackingSize, &count));
  RETURN_IF_ERROR(allocateEntries(count, out ? &out->tracking : nullptr, out ? &out->trackingCount : nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    ChunkStoreTracking* t = out ? &out->tracking[i] : nullptr;
    RETURN_IF_ERROR(in.string(t ? &t->remoteName : nullptr));
    RETURN_IF_ERROR(in.string(t ? &t->branchName : nullptr));
    // The hash comes after both names here, whereas in branches and tags it directly follows the
    // name.
    RETURN_IF_ERROR(in.hash(t ? &t->commitHash : nullptr));
  }
  return SQLITE_OK;
}

int decodeSequences(RefsReader& in, RefsState* out) {
  uint32_t count;
  RETURN_IF_ERROR(in.count(kMinSequenceSize, &count));
  RETURN_IF_ERROR(allocateEntries(count, out ? &out->sequences : nullptr, out ? &out->sequenceCount : nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    ChunkStoreSequence* s = out ? &out->sequences[i] : nullptr;
    RETURN_IF_ERROR(in.string(s ? &s->name : nullptr));
    // The value travels as unsigned 64 bits and is cast back, so negative values survive the round
    // trip.
    RETURN_IF_ERROR(in.int64(s ? &s->value : nullptr));
  }
  return SQLITE_OK;
}

}  // namespace

// The outputs are cleared first and set only at the end, so every failure leaves a null blob and
// length 0.
int chunkStoreSerializeRefsBlob(const RefsState* refs, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  // Refused before anything is allocated.
  if (!defaultBranchExists(*refs)) return SQLITE_MISUSE;
  const int64_t size = encodedSize(*refs);
  if (size < 0) return SQLITE_TOOBIG;
  auto* bytes = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(size)));
  if (bytes == nullptr) return SQLITE_NOMEM;
  ByteWriter w(bytes, static_cast<size_t>(size));
  w.writeU8(kRefsBlobVersion);
  writeString(w, defaultBranchOf(*refs));
  w.writeFixed32(static_cast<uint32_t>(refs->branchCount));
  for (int32_t i = 0; i < refs->branchCount; ++i) {
    writeString(w, refs->branches[i].name);
    writeHash(w, refs->branches[i].commitHash);
    writeHash(w, refs->branches[i].workingSetHash);
  }
  w.writeFixed32(static_cast<uint32_t>(refs->tagCount));
  for (int32_t i = 0; i < refs->tagCount; ++i) {
    const ChunkStoreTag& t = refs->tags[i];
    writeString(w, t.name);
    writeHash(w, t.commitHash);
    writeString(w, t.tagger);
    writeString(w, t.email);
    w.writeFixed64(static_cast<uint64_t>(t.time));
    writeString(w, t.message);
  }
  w.writeFixed32(static_cast<uint32_t>(refs->remoteCount));
  for (int32_t i = 0; i < refs->remoteCount; ++i) {
    writeString(w, refs->remotes[i].name);
    writeString(w, refs->remotes[i].url);
  }
  w.writeFixed32(static_cast<uint32_t>(refs->trackingCount));
  for (int32_t i = 0; i < refs->trackingCount; ++i) {
    writeString(w, refs->tracking[i].remoteName);
    writeString(w, refs->tracking[i].branchName);
    writeHash(w, refs->tracking[i].commitHash);
  }
  w.writeFixed32(static_cast<uint32_t>(refs->sequenceCount));
  for (int32_t i = 0; i < refs->sequenceCount; ++i) {
    writeString(w, refs->sequences[i].name);
    w.writeFixed64(static_cast<uint64_t>(refs->sequences[i].value));
  }
  // Every byte counted by the size calculation must have been written. A field added to only one
  // of the two trips this in builds with assertions on.
  assert(w.remaining() == 0);
  *blob = bytes;
  *length = static_cast<int32_t>(size);
  return SQLITE_OK;
}

int chunkStoreDecodeRefsV7(const uint8_t* blob, int64_t length, RefsState* out, RefsHashVisitor visitor,
                           void* context) {
  // Five bytes are the version byte and the length of the default branch name, the least needed to
  // begin. Shorter content further on is caught by the reader.
  if (blob == nullptr || length < 5 || blob[0] != kRefsBlobVersion) return SQLITE_CORRUPT;
  RefsReader in(blob + 1, static_cast<size_t>(length - 1), visitor, context);
  const uint8_t* defaultName;
  uint32_t defaultLength;
  // The view stays usable for the branch check below, even when no copy is made.
  RETURN_IF_ERROR(in.string(&defaultName, &defaultLength, out ? &out->defaultBranch : nullptr));
  RETURN_IF_ERROR(decodeBranches(in, out, defaultName, defaultLength));
  RETURN_IF_ERROR(decodeTags(in, out));
  RETURN_IF_ERROR(decodeRemotes(in, out));
  RETURN_IF_ERROR(decodeTracking(in, out));
  RETURN_IF_ERROR(decodeSequences(in, out));
  // Leftover bytes after the last sequence make the blob corrupt.
  return in.remaining() == 0 ? SQLITE_OK : SQLITE_CORRUPT;
}

// Whatever out held before is overwritten without being freed, so it must not own anything on
// entry.
int chunkStoreDeserializeRefsIntoTemp(RefsState* out, const uint8_t* blob, int64_t length) {
  *out = RefsState{};
  const int rc = chunkStoreDecodeRefsV7(blob, length, out, nullptr, nullptr);
  if (rc != SQLITE_OK) chunkStoreFreeRefsState(out);
  return rc;
}

int chunkStoreReplaceRefsStateFromBlob(ChunkStore* store, const uint8_t* blob, int64_t length, bool markCommitted) {
  RefsState decoded;
  // Decoding into a local first means a corrupt blob or lack of memory leaves the store's model as
  // it was.
  const int rc = chunkStoreDeserializeRefsIntoTemp(&decoded, blob, length);
  if (rc != SQLITE_OK) return rc;
  chunkStoreFreeRefsState(&store->refs);
  // The assignment hands the arrays and strings over to the store, so decoded must not be freed
  // afterwards.
  store->refs = decoded;
  // Copies rootHash as it stands, so a caller that wants the new root marked as committed must set
  // it before this call.
  if (markCommitted) store->committedRootHash = store->rootHash;
  return SQLITE_OK;
}

// Passes false, so the committed root stays unchanged.
int chunkStoreDeserializeRefs(ChunkStore* store, const uint8_t* blob, int64_t length) {
  return chunkStoreReplaceRefsStateFromBlob(store, blob, length, false);
}
