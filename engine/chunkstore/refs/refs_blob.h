// The refs blob, version 7: the refs model of a store as one chunk, whose hash is the store's root
// hash. Integers little-endian; every string is a u32 byte length and that many bytes, no terminator;
// no padding. Fields in order:
//
//   u8 version 7
//   string default branch ("main" when none is set)
//   u32 branch count,   per branch:   string name, 20-byte commit hash, 20-byte working-set hash
//   u32 tag count,      per tag:      string name, 20-byte commit hash, string tagger, string email,
//                                     i64 time, string message
//   u32 remote count,   per remote:   string name, string URL
//   u32 tracking count, per tracking: string remote name, string branch name, 20-byte commit hash
//   u32 sequence count, per sequence: string table name, i64 value
//
// The blob ends right after the last sequence. Entries keep the model's order, which therefore is part
// of the blob's hash. When branches exist, one of them must be the default branch.
#pragma once

#include <cstdint>

#include "chunkstore/refs/refs_model.h"
#include "chunkstore/store/chunk_store.h"

constexpr uint8_t kRefsBlobVersion = 7;

// Encodes the model into a new blob from the SQL engine's allocator, owned by the caller.
// SQLITE_TOOBIG beyond 2^31 - 1 bytes, SQLITE_NOMEM, and SQLITE_MISUSE for a model whose default
// branch names none of its branches (a blob the decoder would refuse).
int chunkStoreSerializeRefsBlob(const RefsState* refs, uint8_t** blob, int32_t* length);

// Called with each hash in blob order (each branch's commit then working set, each tag's commit, each
// tracking entry's commit); a result other than 0 ends decoding with that result.
using RefsHashVisitor = int (*)(void* context, const ProllyHash* hash);

// Decodes into a zeroed RefsState (or only checks the blob when out is null). SQLITE_CORRUPT for any
// malformed field, SQLITE_NOMEM. On failure the caller frees the partly filled state.
int chunkStoreDecodeRefsV7(const uint8_t* blob, int64_t length, RefsState* out, RefsHashVisitor visitor, void* context);

// Decodes and, on success, replaces the store's refs model. rootHash is not touched.
int chunkStoreDeserializeRefs(ChunkStore* store, const uint8_t* blob, int64_t length);

// As chunkStoreDeserializeRefs; with markCommitted the committed root becomes rootHash.
int chunkStoreReplaceRefsStateFromBlob(ChunkStore* store, const uint8_t* blob, int64_t length, bool markCommitted);

// Zeroes the state and decodes into it; frees it again on failure.
int chunkStoreDeserializeRefsIntoTemp(RefsState* out, const uint8_t* blob, int64_t length);
