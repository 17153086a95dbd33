/*
 * Converts commit records to and from their stored bytes, and creates and loads commits in a chunk
 * store. Creation fills a record from the request and the session's defaults, encodes it, frees
 * the record and puts the bytes into the store; loading fetches the bytes and decodes them into
 * the caller's record. Strings and buffers all come from SQLite's allocator, so
 * vaskmereCommitClear and sqlite3_free release them. Encoder and decoder must handle the fields in
 * the same order.
 */
#include "objects/commit_object.h"

#include <cassert>
#include <chrono>
#include <cstring>

#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/byte_cursor.h"
#include "sqlite3.h"

namespace {

constexpr size_t kLengthFieldSize = 2;

size_t textLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// The narrowing to 16 bits loses nothing, because vaskmereCommitSerialize refuses strings above
// 65535 bytes before it writes.
void writeString(ByteWriter& out, const char* text, size_t length) {
  uint8_t field[kLengthFieldSize];
  encodeFixed16(field, static_cast<uint16_t>(length));
  out.writeBytes(field, kLengthFieldSize);
  out.writeBytes(text, length);
}

// One length-prefixed string as a new NUL-terminated copy. SQLITE_CORRUPT when it runs past the end.
int readString(ByteReader& in, char** text) {
  const uint8_t* field = nullptr;
  if (!in.readView(&field, kLengthFieldSize)) return SQLITE_CORRUPT;
  const size_t length = decodeFixed16(field);
  const uint8_t* bytes = nullptr;
  // The bytes are proved to be there before anything is allocated, so a damaged length costs no
  // memory.
  if (!in.readView(&bytes, length)) return SQLITE_CORRUPT;
  *text = static_cast<char*>(sqlite3_malloc64(length + 1));
  if (*text == nullptr) return SQLITE_NOMEM;
  if (length > 0) std::memcpy(*text, bytes, length);
  (*text)[length] = '\0';
  return SQLITE_OK;
}

// A null text becomes an allocated empty string, so a null result means out of memory and nothing
// else.
char* copyText(const char* text) { return sqlite3_mprintf("%s", text != nullptr ? text : ""); }

int64_t secondsNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Fills the record a request describes, with the author defaults applied.
int buildCommit(const VaskmereSessionAuthor& session, const VaskmereCommitRequest& request, VaskmereCommit* commit) {
  *commit = VaskmereCommit{};
  commit->parent = request.firstParent;
  commit->catalog = request.catalog;
  commit->time = request.useGivenTime ? request.time : secondsNow();
  const char* author = request.author != nullptr ? request.author
                       : session.name != nullptr ? session.name
                                                 : kDefaultCommitAuthor;
  const char* email = request.email != nullptr ? request.email : session.email;
  commit->authorName = copyText(author);
  commit->authorEmail = copyText(email);
  commit->message = copyText(request.message);
  // One test covers all three copies: the clear frees those that succeeded, and sqlite3_free
  // ignores null.
  if (commit->authorName == nullptr || commit->authorEmail == nullptr || commit->message == nullptr) {
    vaskmereCommitClear(commit);
    return SQLITE_NOMEM;
  }
  // With no further parents parentCount stays 0 and the encoder goes by `parent` alone. Otherwise
  // the array takes over, so the first parent is repeated at index 0. Nine further parents are cut
  // to 7, which gives a count of 8.
  if (request.furtherParents != nullptr && request.furtherParentCount > 0) {
    const int32_t kept = request.furtherParentCount < kCommitMaxParents - 1 ? request.furtherParentCount
                                                                           : kCommitMaxParents - 1;
    commit->parents[0] = request.firstParent;
    for (int32_t i = 0; i < kept; ++i) commit->parents[i + 1] = request.furtherParents[i];
    commit->parentCount = kept + 1;
  }
  return SQLITE_OK;
}

}  // namespace

int vaskmereCommitSerialize(const VaskmereCommit* commit, uint8_t** bytes, uint32_t* length) {
  *bytes = nullptr;
  *length = 0;
  const size_t authorLength = textLength(commit->authorName);
  const size_t emailLength = textLength(commit->authorEmail);
  const size_t messageLength = textLength(commit->message);
  // Checked before the size is computed and before any length is narrowed to its 16-bit field or
  // the count to its byte.
  if (authorLength > kCommitMaxStringLength || emailLength > kCommitMaxStringLength ||
      messageLength > kCommitMaxStringLength || commit->parentCount > kCommitMaxParents) {
    return SQLITE_TOOBIG;
  }
  // A filled array wins over `parent`, which matters only while the count is 0.
  const bool fromArray = commit->parentCount > 0;
  const int parentCount = fromArray ? commit->parentCount : (prollyHashIsEmpty(&commit->parent) ? 0 : 1);
  // One parent, author "ann", an empty e-mail and message "hi" give 36 + 20 + 3 + 0 + 2 = 61
  // bytes.
  const size_t size = kCommitFixedSize + kProllyHashSize * parentCount + authorLength + emailLength + messageLength;
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc64(size));
  if (buffer == nullptr) return SQLITE_NOMEM;

  ByteWriter out(buffer, size);
  out.writeU8(kCommitFormatVersion);
  out.writeU8(static_cast<uint8_t>(parentCount));
  for (int i = 0; i < parentCount; ++i) {
    out.writeBytes(fromArray ? commit->parents[i].bytes : commit->parent.bytes, kProllyHashSize);
  }
  out.writeBytes(commit->catalog.bytes, kProllyHashSize);
  out.writeFixed64(static_cast<uint64_t>(commit->time));
  writeString(out, commit->authorName, authorLength);
  writeString(out, commit->authorEmail, emailLength);
  writeString(out, commit->message, messageLength);
  // The size computed above and the fields written must agree exactly; a new field has to be added
  // to both.
  assert(out.remaining() == 0);

  *bytes = buffer;
  *length = static_cast<uint32_t>(size);
  return SQLITE_OK;
}

int vaskmereCommitDeserialize(const uint8_t* bytes, size_t length, VaskmereCommit* commit) {
  *commit = VaskmereCommit{};
  if (bytes == nullptr || length < 3 || bytes[0] != kCommitFormatVersion) return SQLITE_CORRUPT;
  const int parentCount = bytes[1];
  if (parentCount > kCommitMaxParents) return SQLITE_CORRUPT;
  // Covers every fixed field at once, which is why the reads of hashes and time below ignore their
  // results. Two parents, for example, need at least 36 + 40 = 76 bytes.
  if (kCommitFixedSize + kProllyHashSize * parentCount > length) return SQLITE_CORRUPT;

  ByteReader in(bytes + 2, length - 2);
  for (int i = 0; i < parentCount; ++i) in.readBytes(commit->parents[i].bytes, kProllyHashSize);
  commit->parentCount = parentCount;
  // Keeps `parent` usable by callers that look only at the first parent; for a commit without
  // parents it stays all zero.
  if (parentCount > 0) commit->parent = commit->parents[0];
  in.readBytes(commit->catalog.bytes, kProllyHashSize);
  uint64_t time = 0;
  in.readFixed64(&time);
  commit->time = static_cast<int64_t>(time);

  int rc = readString(in, &commit->authorName);
  if (rc == SQLITE_OK) rc = readString(in, &commit->authorEmail);
  if (rc == SQLITE_OK) rc = readString(in, &commit->message);
  // Bytes left over are refused, so one record has only one accepted encoding.
  if (rc == SQLITE_OK && in.remaining() != 0) rc = SQLITE_CORRUPT;
  // Frees the strings read before the failure.
  if (rc != SQLITE_OK) vaskmereCommitClear(commit);
  return rc;
}

// The pointers are nulled after freeing, so clearing the same record again does nothing.
void vaskmereCommitClear(VaskmereCommit* commit) {
  sqlite3_free(commit->authorName);
  sqlite3_free(commit->authorEmail);
  sqlite3_free(commit->message);
  commit->authorName = nullptr;
  commit->authorEmail = nullptr;
  commit->message = nullptr;
}

int vaskmereCreateAndStoreCommitOnStore(ChunkStore* store, const VaskmereSessionAuthor& session,
                                        const VaskmereCommitRequest& request, ProllyHash* commitHash) {
  VaskmereCommit commit;
  int rc = buildCommit(session, request, &commit);
  if (rc != SQLITE_OK) return rc;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  rc = vaskmereCommitSerialize(&commit, &bytes, &length);
  // The encoded bytes hold their own copy of the strings, so the record can go before the result
  // is checked, on success and failure alike.
  vaskmereCommitClear(&commit);
  if (rc != SQLITE_OK) return rc;
  // The cast cannot overflow: the largest commit has 36 + 160 + 3 * 65535 = 196801 bytes.
  rc = chunkStorePut(store, bytes, static_cast<int32_t>(length), commitHash);
  sqlite3_free(bytes);
  return rc;
}

int vaskmereLoadCommitFromStore(ChunkStore* store, const ProllyHash* commitHash, VaskmereCommit* commit) {
  *commit = VaskmereCommit{};
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(store, commitHash, &bytes, &length);
  if (rc != SQLITE_OK) return rc;
  // Walks of the history look up one commit after another, as tree reads look up nodes.
  chunkStoreSettleIndex(store);
  rc = vaskmereCommitDeserialize(bytes, static_cast<size_t>(length), commit);
  sqlite3_free(bytes);
  return rc;
}
