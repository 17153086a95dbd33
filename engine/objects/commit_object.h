// Commit objects: one immutable chunk that names the root table catalog of one state of the
// database, its parents, an author, a time and a message. The commit hash is the chunk's address.
//
// Format, version 2 (all integers little-endian):
//
//   offset             size    field
//   0                  1       version, always 2
//   1                  1       parent count n, 0 to 8
//   2                  20 * n  parent commit hashes, first parent first
//   2 + 20n            20      root catalog hash (all zero: the empty catalog)
//   22 + 20n           8       time, signed seconds since the Unix epoch
//   30 + 20n           2       author name length a, then a bytes (no terminator)
//   32 + 20n + a       2       e-mail length e, then e bytes
//   34 + 20n + a + e   2       message length m, then m bytes
//
// The object is exactly 36 + 20n + a + e + m bytes; the reader refuses any other length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"

constexpr uint8_t kCommitFormatVersion = 2;
constexpr int kCommitMaxParents = 8;
constexpr size_t kCommitFixedSize = 36;  // version, count, catalog, time and three length fields
constexpr size_t kCommitMaxStringLength = 65535;
// The message of the first commit of every repository.
constexpr const char* kSeedCommitMessage = "Initialize data repository";
// The author of a commit when neither the command nor the session names one.
constexpr const char* kDefaultCommitAuthor = "vaskmere";

struct VaskmereCommit {
  ProllyHash parent;   // first parent; all zero when there is none
  ProllyHash catalog;  // root catalog
  int64_t time;        // seconds since the Unix epoch
  char* authorName;    // NUL-terminated, sqlite3_malloc'd, owned by the record
  char* authorEmail;
  char* message;
  ProllyHash parents[kCommitMaxParents];
  // A record built for encoding may leave this 0 and set only `parent`: it then encodes one parent
  // when that hash is not all zero and none when it is.
  int32_t parentCount;
};

// The version 2 bytes of a commit, in a new sqlite3_malloc buffer owned by the caller. Absent
// strings encode as empty. SQLITE_TOOBIG when a string is longer than kCommitMaxStringLength or the
// parent count is above kCommitMaxParents; SQLITE_NOMEM. The outputs are cleared first.
int vaskmereCommitSerialize(const VaskmereCommit* commit, uint8_t** bytes, uint32_t* length);

// Decodes exactly one version 2 object into a zeroed record (the record must hold no strings).
// SQLITE_CORRUPT for any other version, more than 8 parents, a field that runs past the end or
// bytes after the message; SQLITE_NOMEM. On failure the record holds no strings.
int vaskmereCommitDeserialize(const uint8_t* bytes, size_t length, VaskmereCommit* commit);

// Frees the three strings and nulls them; hashes, time and parents stay.
void vaskmereCommitClear(VaskmereCommit* commit);

// The author and e-mail a session has configured; either may be null.
struct VaskmereSessionAuthor {
  const char* name;
  const char* email;
};

// What a new commit records besides its defaults.
struct VaskmereCommitRequest {
  ProllyHash firstParent;  // all zero: no parent
  ProllyHash catalog;
  const char* message;  // null: empty
  const char* author;   // null: the session's author, else kDefaultCommitAuthor
  const char* email;    // null: the session's e-mail, else empty
  // Parents after the first (a merge); only the first kCommitMaxParents - 1 are kept.
  const ProllyHash* furtherParents;
  int32_t furtherParentCount;
  bool useGivenTime;  // else the current time in whole seconds
  int64_t time;
};

// Builds the commit a request describes, encodes it and puts it into the store's pending chunks
// (it becomes durable with the store's next commit). SQLITE_NOMEM, SQLITE_TOOBIG or the store's
// error; nothing is stored on failure.
int vaskmereCreateAndStoreCommitOnStore(ChunkStore* store, const VaskmereSessionAuthor& session,
                                        const VaskmereCommitRequest& request, ProllyHash* commitHash);

// Reads and decodes the commit a hash names. SQLITE_NOTFOUND when the store has no such chunk,
// SQLITE_CORRUPT when the chunk is no well-formed commit, or the store's error. The record is
// zeroed first; on success its strings belong to the caller (vaskmereCommitClear).
int vaskmereLoadCommitFromStore(ChunkStore* store, const ProllyHash* commitHash, VaskmereCommit* commit);
