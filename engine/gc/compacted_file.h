// The compacted store file that garbage collection and VACUUM INTO write: a complete store file
// holding exactly the marked chunks and the refs, with an empty append log.
//
//   bytes                content
//   [0, 168)             the header manifest: indexed chunk count = kept chunks, index offset =
//                        168 + data length, index size = 32 x kept chunks, log start = index offset +
//                        index size (the end of the file), root hash = the store's rootHash, every
//                        other field zero; sealed with position 0
//   [168, index offset)  one record per kept chunk: u32 length, then the chunk's bytes, in the order
//                        index entries, pending chunks, recent chunks
//   [index offset, end)  one 32-byte index entry per kept chunk, sorted by hash
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"

// A written compacted file, still open.
struct CompactedFile {
  sqlite3_file* file;
  int64_t size;
  ChunkIndexEntry* index;  // sorted by hash, offsets into the new file
  int32_t count;
  int64_t dataLength;  // bytes of chunk records after the header
};

// Writes the marked chunks of the store and its refs to target (a name followed by two NUL bytes),
// opened through vfs, read-write and created when missing, and syncs it. With deleteFirst any file of
// that name is deleted first. With targetNotEmpty given, an existing file of a non-zero size is left
// alone: the flag is set and SQLITE_ERROR returned. Any other failure after the open deletes the
// target. SQLITE_NOMEM beyond 67,108,863 chunks; SQLITE_CORRUPT when the chunks change under the
// writer.
int gcWriteCompactedTo(ChunkStore* store, const ProllyHashSet* marked, sqlite3_vfs* vfs, const char* target,
                       bool deleteFirst, bool* targetNotEmpty, CompactedFile* out);

// Closes the file (when open) and frees the index; the record is zeroed.
void gcReleaseCompactedFile(CompactedFile* compacted);
